// One Start as the user waits for it: the built plug-in module, loaded by the
// simulated host, called with the Start selector. PluginMain then locates the
// app, reads the document, runs the session on its worker thread while the
// host's thread sits in the wait window, and writes the result back.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "bench/host_time_meter.h"
#include "host/simulator/host_simulator.h"
#include "host/simulator/plugin_module.h"

namespace kovira::bench {

struct StartTiming {
    std::chrono::nanoseconds plugin;  // PluginMain's wall time less the host's own procedures
    std::chrono::nanoseconds host;    // advanceState and the colour-space suite
    std::int16_t result;
};

// The plug-in bundle this benchmark was built with.
std::filesystem::path builtPluginBundle();

class SimulatedStart {
public:
    // `pluginBundle` is made to find the instant app (its stored app path).
    // Each bundle is loaded once per process, so that every module's Starts
    // after the first find it as warm as a host's second Start does.
    // The host's conversions are stand-ins: their time is not the plug-in's.
    SimulatedStart(const std::filesystem::path& pluginBundle, std::int16_t imageMode, std::int32_t depth,
                   int megapixels);
    SimulatedStart(const SimulatedStart&) = delete;
    SimulatedStart& operator=(const SimulatedStart&) = delete;

    StartTiming run();
    // Bytes of the image as it is handed to the app: interleaved RGB at the document's depth.
    std::uint64_t exchangeBytes() const noexcept { return exchangeBytes_; }

private:
    host::HostSimulator host_;
    HostTimeMeter meter_;
    const host::PluginModule& plugin_;
    std::uint64_t exchangeBytes_;
};

}  // namespace kovira::bench
