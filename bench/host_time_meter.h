// Measures the time the host spends inside its own procedures during a Start
// (advanceState and the colour-space suite's conversions), so that the
// plug-in's share of a Start can be told apart from the simulated host's.
#pragma once

#include <chrono>

#include "hostapi/host_interface.h"

namespace kovira::bench {

// What the colour-space suite's conversions do while they are measured.
enum class HostConversions {
    Real,      // the simulated host's colour engine
    StandIn,   // colours left as they are: only the plug-in's share is wanted, and it runs faster
};

// Installs timing wrappers in the FilterRecord; one meter at a time per process,
// as the host's procedures carry no context.
class HostTimeMeter {
public:
    HostTimeMeter(FilterRecord* filterRecord, HostConversions conversions);
    HostTimeMeter(const HostTimeMeter&) = delete;
    HostTimeMeter& operator=(const HostTimeMeter&) = delete;
    ~HostTimeMeter();

    void reset() noexcept;
    std::chrono::nanoseconds hostTime() const noexcept;

private:
    FilterRecord* filterRecord_;
    AdvanceStateProc advanceState_;
    SPBasicSuite* basicSuite_;
};

}  // namespace kovira::bench
