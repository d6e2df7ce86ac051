// The handle procedures and the suites: the basic suite's acquire and
// release, and the colour-space suite's conversions.
#include <cstring>
#include <string>

#include "host/simulator/call_text.h"
#include "host/simulator/color_space_suite.h"
#include "host/simulator/host_state.h"

namespace kovira::host {

namespace {

Handle newHandleProc(int32 size) {
    CurrentHost host("newProc");
    if (!host) {
        return nullptr;
    }
    const Handle handle = host->handles.create(size);
    host->log.record("newProc", "size " + std::to_string(size) + " -> " + pointerText(handle));
    return handle;
}

void disposeHandleProc(Handle handle) {
    CurrentHost host("disposeProc");
    if (host) {
        host->log.record("disposeProc", pointerText(handle));
        host->handles.dispose(handle, "disposeProc");
    }
}

int32 getHandleSizeProc(Handle handle) {
    CurrentHost host("getSizeProc");
    if (!host) {
        return 0;
    }
    const int32 size = host->handles.size(handle);
    host->log.record("getSizeProc", pointerText(handle) + " -> " + std::to_string(size));
    return size;
}

OSErr setHandleSizeProc(Handle handle, int32 size) {
    CurrentHost host("setSizeProc");
    if (!host) {
        return kNoHostError;
    }
    host->log.record("setSizeProc", pointerText(handle) + " to " + std::to_string(size));
    return host->handles.resize(handle, size);
}

Ptr lockHandleProc(Handle handle, Boolean moveHigh) {
    CurrentHost host("lockProc");
    if (!host) {
        return nullptr;
    }
    host->log.record("lockProc", pointerText(handle) + (moveHigh ? ", move high" : ", in place"));
    return host->handles.lock(handle);
}

void unlockHandleProc(Handle handle) {
    CurrentHost host("unlockProc");
    if (host) {
        host->log.record("unlockProc", pointerText(handle));
        host->handles.unlock(handle);
    }
}

void recoverSpaceProc(int32 size) {
    CurrentHost host("recoverSpaceProc");
    if (host) {
        host->log.record("recoverSpaceProc", std::to_string(size));
    }
}

void disposeRegularHandleProc(Handle handle) {
    CurrentHost host("disposeRegularHandleProc");
    if (host) {
        host->log.record("disposeRegularHandleProc", pointerText(handle));
        if (host->handles.isLive(handle)) {
            host->log.misuse("disposeRegularHandleProc on a handle the host made: " + pointerText(handle));
        }
    }
}

SPErr acquireSuiteProc(const char* name, int32 version, const void** suite) {
    CurrentHost host("AcquireSuite");
    return host ? host->acquireSuite(name, version, suite) : kSuiteNotFound;
}

SPErr releaseSuiteProc(const char* name, int32 version) {
    CurrentHost host("ReleaseSuite");
    return host ? host->releaseSuite(name, version) : kSuiteNotFound;
}

SPErr convert8Proc(int16 inputSpace, int16 outputSpace, Color8* colors, int16 count) {
    CurrentHost host("Convert8");
    return host ? host->convert("Convert8", inputSpace, outputSpace, colors, count) : kSuiteBadParameter;
}

SPErr convert16Proc(int16 inputSpace, int16 outputSpace, Color16* colors, int16 count) {
    CurrentHost host("Convert16");
    return host ? host->convert("Convert16", inputSpace, outputSpace, colors, count) : kSuiteBadParameter;
}

}  // namespace

void HostSimulator::State::installHandleProcsAndSuites() {
    handleProcs.handleProcsVersion = 1;
    handleProcs.numHandleProcs = 8;
    handleProcs.newProc = newHandleProc;
    handleProcs.disposeProc = disposeHandleProc;
    handleProcs.getSizeProc = getHandleSizeProc;
    handleProcs.setSizeProc = setHandleSizeProc;
    handleProcs.lockProc = lockHandleProc;
    handleProcs.unlockProc = unlockHandleProc;
    handleProcs.recoverSpaceProc = recoverSpaceProc;
    handleProcs.disposeRegularHandleProc = disposeRegularHandleProc;
    record.handleProcs = &handleProcs;

    basicSuite.AcquireSuite = acquireSuiteProc;
    basicSuite.ReleaseSuite = releaseSuiteProc;
    colorSuite.Convert8 = convert8Proc;
    colorSuite.Convert16 = convert16Proc;
    record.sSPBasic = &basicSuite;
}

SPErr HostSimulator::State::acquireSuite(const char* name, int32 version, const void** suite) {
    log.record("AcquireSuite", std::string(name != nullptr ? name : "(null)") + ", version " + std::to_string(version));
    if (options.acquireSuiteResult != kSPNoError) {
        return options.acquireSuiteResult;
    }
    if (suite == nullptr) {
        log.misuse("AcquireSuite with no place for the suite");
        return kSuiteBadParameter;
    }
    if (name == nullptr || std::strcmp(name, kPSColorSpaceSuite) != 0 || version != kPSColorSpaceSuiteVersion1) {
        return kSuiteNotFound;
    }
    *suite = &colorSuite;
    std::lock_guard lock(mutex);
    ++acquires;
    return kSPNoError;
}

SPErr HostSimulator::State::releaseSuite(const char* name, int32 version) {
    const std::string suite = std::string(name != nullptr ? name : "(null)") + ", version " + std::to_string(version);
    log.record("ReleaseSuite", suite);
    if (name == nullptr || std::strcmp(name, kPSColorSpaceSuite) != 0 || version != kPSColorSpaceSuiteVersion1) {
        log.misuse("ReleaseSuite of a suite the host does not have: " + suite);
        return kSuiteNotFound;
    }
    std::lock_guard lock(mutex);
    if (releases >= acquires) {
        log.misuse("ReleaseSuite without a matching AcquireSuite: " + suite);
        return kSuiteBadParameter;
    }
    ++releases;
    return kSPNoError;
}

template <typename Color>
SPErr HostSimulator::State::convert(const char* proc, int16 inputSpace, int16 outputSpace, Color* colors,
                                    int16 count) {
    log.record(proc, "from " + std::to_string(inputSpace) + " to " + std::to_string(outputSpace) + ", " +
                         std::to_string(count) + " colours");
    const auto knownSpace = [](int16 space) {
        return space >= plugIncolorServicesRGBSpace && space <= plugIncolorServicesHSLSpace;
    };
    if (!knownSpace(inputSpace) || !knownSpace(outputSpace)) {
        log.misuse(std::string(proc) + " between colour spaces " + std::to_string(inputSpace) + " and " +
                   std::to_string(outputSpace) + ", which the suite does not have");
        return kSuiteBadParameter;
    }
    if (count < 0 || (count > 0 && colors == nullptr)) {
        log.misuse(std::string(proc) + " with " + std::to_string(count) + " colours at " + pointerText(colors));
        return kSuiteBadParameter;
    }
    if (conversions++ == options.failingConversion) {
        return kSuiteBadParameter;
    }
    convertColors(inputSpace, outputSpace, colors, count);
    return kSPNoError;
}

}  // namespace kovira::host
