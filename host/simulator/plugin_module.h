// A built plug-in bundle loaded as the host loads it, and the host's selector order.
#pragma once

#include <cstdint>
#include <filesystem>

#include "host/simulator/host_simulator.h"
#include "hostapi/host_interface.h"

namespace kovira::host {

using PluginEntry = void (*)(int16 selector, FilterRecord* filterRecord, intptr_t* data, int16* result);

class PluginModule {
public:
    // Loads <bundle>/Contents/MacOS/<name>; throws std::runtime_error with dlerror's text.
    explicit PluginModule(const std::filesystem::path& bundlePath);
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;
    ~PluginModule();

    void call(int16 selector, FilterRecord* filterRecord, intptr_t* data, int16* result) const;

private:
    void* library_;
    PluginEntry entry_;
};

// One selector as the host calls it, on the calling thread; returns the result.
int16 callSelector(const PluginModule& plugin, HostSimulator& host, int16 selector,
                   int16 initialResult = noErr);

// A whole filter run: Parameters, Prepare, Start, Continue while a rectangle
// is requested, Finish; stops at the first non-zero result. On 0 the output
// is committed to the document.
int16 runFilter(const PluginModule& plugin, HostSimulator& host);

}  // namespace kovira::host
