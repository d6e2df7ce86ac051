// A strict, observable stand-in for the host: owns the FilterRecord and every
// host procedure behind it, records each call and reports misuse.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/simulator/document.h"
#include "host/simulator/filter_availability.h"
#include "host/simulator/pipl.h"
#include "hostapi/host_interface.h"

namespace kovira::host {

struct DescriptorItem {
    std::uint32_t key;
    std::uint32_t type;
    std::uint32_t value;
    bool operator==(const DescriptorItem&) const = default;
};
using Descriptor = std::vector<DescriptorItem>;

struct HostCall {
    std::string proc;        // "advanceState", "lockProc", "getKeyProc", "Convert8", ...
    std::thread::id thread;
    std::string detail;      // the arguments, readable
};

// The host's largest document, pixels a side.
inline constexpr int kLargestDocumentSide = 300000;

struct HostOptions {
    int rowPadding = 0;                       // extra bytes after each inData row
    std::optional<int> outRowPadding{};         // defaults to rowPadding
    std::optional<VRect> filterRect{};          // defaults to the whole document
    // bigDocumentData, as current hosts hand it; without it documents must fit 16-bit rectangles.
    bool provideBigDocumentData = true;
    bool offerIccProfiles = false;            // canUseICCProfiles
    std::vector<std::uint8_t> iccProfile{};     // iCCprofileData/Size when not empty
    bool provideDescriptorParameters = true;
    bool provideReadProcs = true;
    bool provideWriteProcs = true;
    int16 playInfo = plugInDialogDontDisplay;
    int16 recordInfo = plugInDialogOptional;
    std::optional<Descriptor> descriptor{};     // a recorded descriptor handed to the plug-in
    OSErr advanceStateResult = noErr;
    std::function<void()> onAdvanceState{};     // runs inside advanceState; may throw
    SPErr acquireSuiteResult = kSPNoError;
    int failingConversion = -1;                 // this Convert8/Convert16 call (from 0) fails, converting nothing
    // A host that calls the filter whatever its PiPL says, and copies the source into outData.
    bool ignorePipl = false;
    bool protectedTransparency = false;         // the document's extra plane is a layer's locked transparency
};

class HostSimulator {
public:
    // One simulator at a time per process: the host's procedures carry no context.
    // The constructing thread is the host's main thread.
    explicit HostSimulator(Document document, HostOptions options = {});
    HostSimulator(const HostSimulator&) = delete;
    HostSimulator& operator=(const HostSimulator&) = delete;
    ~HostSimulator();

    FilterRecord* filterRecord() noexcept;
    Document& document() noexcept;
    const HostOptions& options() const noexcept;
    std::thread::id mainThread() const noexcept;

    // What the host does after a Start that left 0 and empty rectangles: the
    // outData of the last advanceState goes into the document, only inside
    // filterRect unless the filter case lets the filter write outside it.
    void commitOutput();

    // The document as the host's menu sees it, and the filter case the host
    // then applies to advanceState and commitOutput. Without one (a host that
    // ignores the PiPL) outData starts as a copy of the source.
    DocumentTraits documentTraits() const;
    void useFilterCase(const FilterCaseInfo& filterCase);

    // The descriptor the plug-in left in descriptorParameters; nullopt when null.
    std::optional<Descriptor> currentDescriptor() const;

    // The plug-in's request where the host reads it: the 32-bit fields once the
    // plug-in has said it uses them, the 16-bit ones before.
    struct Request {
        VRect in, out, mask;
    };
    Request request() const;
    // The plug-in still asks for a rectangle.
    bool requestsPending() const;

    std::vector<HostCall> calls() const;
    int callCount(std::string_view proc) const;
    std::vector<std::string> violations() const;  // empty when the plug-in behaved

    int liveHandles() const;         // made by the host and not yet disposed
    int outstandingLocks() const;    // lockProc calls not matched by unlockProc
    int disposedHandles() const;
    int suiteAcquires() const;
    int suiteReleases() const;

    // Adds to violations() what must be balanced by now: locks, suites, open
    // descriptor tokens, handles that nobody will dispose. Also run at destruction.
    void checkBalance();

    // For the driver of the plug-in (plugin_module.cpp): the host's per-plug-in
    // data slot, and entries in the same log and misuse list as the procs.
    intptr_t* pluginData() noexcept;
    void recordCall(std::string_view proc, std::string detail);
    void reportMisuse(const std::string& text);

    class State;

    // Brackets one PluginMain call; callSelector makes one around every call.
    // Every proc belongs on the main thread, the one that calls PluginMain,
    // during a Start call too: a call from any other is refused and reported.
    class EntryCall {
    public:
        EntryCall(HostSimulator& host, int16 selector);
        EntryCall(const EntryCall&) = delete;
        EntryCall& operator=(const EntryCall&) = delete;
        ~EntryCall();

    private:
        State& state_;
        bool start_;
    };

private:
    std::unique_ptr<State> state_;
};

}  // namespace kovira::host
