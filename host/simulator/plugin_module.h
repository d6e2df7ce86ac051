// A built plug-in bundle loaded as the host loads it, and the host's selector order.
#pragma once

#include <cstdint>
#include <filesystem>

#include "host/simulator/host_simulator.h"
#include "host/simulator/pipl.h"
#include "hostapi/host_interface.h"

namespace kovira::host {

using PluginEntry = void (*)(int16 selector, FilterRecord* filterRecord, intptr_t* data, int16* result);

class PluginModule {
public:
    // Reads the bundle's PiPL first (PiplError when the host would not list
    // it), then loads <bundle>/Contents/MacOS/<name> and looks up the entry
    // point the PiPL names for this machine; throws std::runtime_error with
    // dlerror's text.
    explicit PluginModule(const std::filesystem::path& bundlePath);
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;
    ~PluginModule();

    void call(int16 selector, FilterRecord* filterRecord, intptr_t* data, int16* result) const;
    const Pipl& pipl() const noexcept { return pipl_; }

private:
    Pipl pipl_;
    void* library_;
    PluginEntry entry_;
};

// One selector as the host calls it, on the calling thread; returns the result.
// Unless the host ignores the PiPL, every selector but About is first checked
// against it (FilterUnavailable, PluginMain not called, when the menu item
// would be disabled) and the document's filter case is applied.
int16 callSelector(const PluginModule& plugin, HostSimulator& host, int16 selector,
                   int16 initialResult = noErr);

// A whole filter run: Parameters, Prepare, Start, Continue while a rectangle
// is requested, Finish; stops at the first non-zero result. On 0 the output
// is committed to the document.
int16 runFilter(const PluginModule& plugin, HostSimulator& host);

}  // namespace kovira::host
