// Timing wrappers around the host procedures a Start calls.
#include "bench/host_time_meter.h"

#include <cstring>
#include <stdexcept>

namespace kovira::bench {

namespace {

using Clock = std::chrono::steady_clock;

struct Originals {
    AdvanceStateProc advanceState = nullptr;
    SPBasicSuite* basicSuite = nullptr;
    const PSColorSpaceSuite1* colorSuite = nullptr;
    SPBasicSuite timedBasicSuite{};
    PSColorSpaceSuite1 timedColorSuite{};
    Clock::duration hostTime{};
    bool standIn = false;
    bool installed = false;
};

Originals gOriginals;

class Timed {
public:
    Timed() : start_(Clock::now()) {}
    ~Timed() { gOriginals.hostTime += Clock::now() - start_; }

private:
    Clock::time_point start_;
};

OSErr timedAdvanceState() {
    const Timed timed;
    return gOriginals.advanceState();
}

SPErr timedConvert8(int16 from, int16 to, Color8* colors, int16 count) {
    const Timed timed;
    return gOriginals.standIn ? kSPNoError : gOriginals.colorSuite->Convert8(from, to, colors, count);
}

SPErr timedConvert16(int16 from, int16 to, Color16* colors, int16 count) {
    const Timed timed;
    return gOriginals.standIn ? kSPNoError : gOriginals.colorSuite->Convert16(from, to, colors, count);
}

SPErr timedAcquireSuite(const char* name, int32 version, const void** suite) {
    SPErr result = kSPNoError;
    {
        const Timed timed;
        result = gOriginals.basicSuite->AcquireSuite(name, version, suite);
    }
    if (result == kSPNoError && suite != nullptr && *suite != nullptr &&
        std::strcmp(name, kPSColorSpaceSuite) == 0) {
        gOriginals.colorSuite = static_cast<const PSColorSpaceSuite1*>(*suite);
        gOriginals.timedColorSuite = *gOriginals.colorSuite;
        gOriginals.timedColorSuite.Convert8 = timedConvert8;
        gOriginals.timedColorSuite.Convert16 = timedConvert16;
        *suite = &gOriginals.timedColorSuite;
    }
    return result;
}

SPErr timedReleaseSuite(const char* name, int32 version) {
    const Timed timed;
    return gOriginals.basicSuite->ReleaseSuite(name, version);
}

}  // namespace

HostTimeMeter::HostTimeMeter(FilterRecord* filterRecord, HostConversions conversions)
    : filterRecord_(filterRecord), advanceState_(filterRecord->advanceState), basicSuite_(filterRecord->sSPBasic) {
    if (gOriginals.installed) {
        throw std::logic_error("one HostTimeMeter at a time");
    }
    gOriginals.installed = true;
    gOriginals.standIn = conversions == HostConversions::StandIn;
    gOriginals.advanceState = advanceState_;
    gOriginals.basicSuite = basicSuite_;
    filterRecord->advanceState = timedAdvanceState;
    if (basicSuite_ != nullptr) {
        gOriginals.timedBasicSuite = *basicSuite_;
        gOriginals.timedBasicSuite.AcquireSuite = timedAcquireSuite;
        gOriginals.timedBasicSuite.ReleaseSuite = timedReleaseSuite;
        filterRecord->sSPBasic = &gOriginals.timedBasicSuite;
    }
    reset();
}

HostTimeMeter::~HostTimeMeter() {
    filterRecord_->advanceState = advanceState_;
    filterRecord_->sSPBasic = basicSuite_;
    gOriginals = Originals{};
}

void HostTimeMeter::reset() noexcept {
    gOriginals.hostTime = {};
}

std::chrono::nanoseconds HostTimeMeter::hostTime() const noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(gOriginals.hostTime);
}

}  // namespace kovira::bench
