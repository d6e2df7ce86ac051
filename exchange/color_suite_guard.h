// Holds the host's colour-space suite from AcquireSuite to ReleaseSuite.
#pragma once

#include "hostapi/host_interface.h"

namespace kovira {

class ColorSuiteGuard {
public:
    ColorSuiteGuard() = default;
    ColorSuiteGuard(const ColorSuiteGuard&) = delete;
    ColorSuiteGuard& operator=(const ColorSuiteGuard&) = delete;
    // Gives the suite back when it was acquired, also when its owner's constructor throws.
    ~ColorSuiteGuard();

    // Throws ColorException "Error acquiring PS color suite" when the host refuses.
    void acquire(SPBasicSuite* basicSuite);

    const PSColorSpaceSuite1* get() const noexcept { return suite_; }
    const PSColorSpaceSuite1* operator->() const noexcept { return suite_; }

private:
    SPBasicSuite* basicSuite_ = nullptr;  // set once the host has handed the suite out
    const PSColorSpaceSuite1* suite_ = nullptr;
};

}  // namespace kovira
