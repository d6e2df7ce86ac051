// One Start's work of the plug-in on a simulated host: the document read into
// an ImageExchange, the session with an app that answers at once, the write-back.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "bench/host_time_meter.h"
#include "host/simulator/host_simulator.h"
#include "platform/app_location.h"

namespace kovira::bench {

struct StartTiming {
    std::chrono::nanoseconds plugin;   // the whole Start less the host's own procedures
    std::chrono::nanoseconds session;  // runRetouchSession alone
    std::chrono::nanoseconds host;     // advanceState and the colour-space suite
    std::chrono::nanoseconds launch;   // launchChild called until the app's first status byte
    std::int16_t result;
};

class SimulatedStart {
public:
    class LaunchClock;

    // The host's conversions are stand-ins: their time is not the plug-in's.
    // While it lives, gPlatform is wrapped to time the launch.
    SimulatedStart(std::int16_t imageMode, std::int32_t depth, int megapixels);
    SimulatedStart(const SimulatedStart&) = delete;
    SimulatedStart& operator=(const SimulatedStart&) = delete;
    ~SimulatedStart();

    StartTiming run();
    // Bytes of the image as it is handed to the app (the exchange buffer).
    std::uint64_t exchangeBytes() const noexcept { return exchangeBytes_; }

private:
    host::HostSimulator host_;
    std::shared_ptr<LaunchClock> launchClock_;
    HostTimeMeter meter_;
    AppLocation app_;
    std::uint64_t exchangeBytes_ = 0;
};

}  // namespace kovira::bench
