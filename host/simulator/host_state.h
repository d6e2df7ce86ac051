// The simulated host's state behind HostSimulator, shared by the files that
// implement it: the document and advanceState, the procs and suites, the
// descriptors, what the PiPL decides.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "host/simulator/call_log.h"
#include "host/simulator/descriptor_store.h"
#include "host/simulator/handle_store.h"
#include "host/simulator/host_simulator.h"

namespace kovira::host {

inline constexpr OSErr kParameterError = -50;
inline constexpr OSErr kNoHostError = -1;
inline constexpr SPErr kSuiteNotFound = static_cast<SPErr>(0x53214664);     // 'S!Fd'
inline constexpr SPErr kSuiteBadParameter = static_cast<SPErr>(0x5061726D);  // 'Parm'
// What the 16-bit rectangles hold where they cannot or must not be used:
// inverted, so a filter that takes its size from them meets a negative one.
inline constexpr Rect kUnusableRect{-1, -1, -2, -2};

inline bool fits16Bits(const Document& document) {
    constexpr int kLargestSide16 = 32767;
    return document.width() <= kLargestSide16 && document.height() <= kLargestSide16;
}

class HostSimulator::State {
public:
    State(Document document, HostOptions options);

    // Each fills in its part of the record's procedures (advance_state.cpp,
    // host_procs.cpp, descriptor_procs.cpp).
    void installAdvanceState();
    void installHandleProcsAndSuites();
    void installDescriptorProcs();

    OSErr advanceState();
    void commitOutput();
    SPErr acquireSuite(const char* name, int32 version, const void** suite);
    SPErr releaseSuite(const char* name, int32 version);
    template <typename Color>
    SPErr convert(const char* proc, int16 inputSpace, int16 outputSpace, Color* colors, int16 count);
    void checkBalance();
    // False, after reporting it, for a call from any thread but the one that calls PluginMain.
    bool checkCaller(const char* proc);

    Document document;
    const HostOptions options;
    const std::thread::id mainThread = std::this_thread::get_id();
    CallLog log;
    HandleStore handles{log};
    DescriptorStore descriptors{log, handles};

    FilterRecord record{};
    BigDocumentStruct bigDocument{};
    VRect filterRect{};
    HandleProcs handleProcs{};
    PIDescriptorParameters descriptorParameters{};
    ReadDescriptorProcs readProcs{};
    WriteDescriptorProcs writeProcs{};
    SPBasicSuite basicSuite{};
    PSColorSpaceSuite1 colorSuite{};
    Handle profileHandle = nullptr;
    intptr_t pluginData = 0;
    int conversions = 0;  // Convert8 and Convert16 calls so far
    int platformObject = 0;  // stands for the host's platform data; only its address matters
    std::atomic<int> entryCalls{0};
    std::atomic<bool> startOpen{false};

    mutable std::mutex mutex;  // everything below
    std::vector<std::uint8_t> inBuffer;
    std::vector<std::uint8_t> outBuffer;
    bool haveOutput = false;
    VRect outputRect{};
    int outputLoPlane = 0;
    int outputHiPlane = -1;
    std::size_t outputRowBytes = 0;
    std::optional<FilterCaseInfo> filterCase;
    int acquires = 0;
    int releases = 0;

    VRect wholeDocument() const;
    // Where the filter may write: filterRect, or the whole document when its case allows.
    VRect writableRect() const;
    bool poisonsOutput() const { return filterCase && filterCase->dontCopySourceToDestination; }
    // The plug-in has said that it reads and writes the 32-bit fields.
    bool uses32BitCoordinates() const {
        return record.bigDocumentData != nullptr && bigDocument.PluginUsing32BitCoordinates != 0;
    }
    using Request = HostSimulator::Request;
    Request request() const;
    // Where the host reads the plug-in's request; false, reported, when it cannot be read soundly.
    bool readRequest(Request& request);

private:
    bool checkRequest(const char* name, const VRect& rect, int loPlane, int hiPlane, const VRect& bounds,
                      const char* boundsName);
    // Fills `buffer` with the planes of `rect`, rows `rowBytes` apart, or with
    // the poison pattern; false when too large.
    bool fill(const char* name, const VRect& rect, int loPlane, int hiPlane, int padding, bool poison,
              std::vector<std::uint8_t>& buffer, int32& rowBytes);
    void reportUnwrittenRows(const VRect& area, std::size_t pixelBytes);
};

// The host's procedures carry no context, so they find the one simulator
// through this guard. Procs hold it while they run; the simulator's destructor
// unregisters exclusively, so a stray call from a plug-in thread never meets a
// half-gone host.
class CurrentHost {
public:
    explicit CurrentHost(const char* proc);
    explicit operator bool() const noexcept { return state_ != nullptr; }
    HostSimulator::State* operator->() const noexcept { return state_; }

    // Throws std::logic_error when another simulator is registered.
    static void registerState(HostSimulator::State* state);
    static void unregisterState();

private:
    std::shared_lock<std::shared_mutex> lock_;
    HostSimulator::State* state_;
};

}  // namespace kovira::host
