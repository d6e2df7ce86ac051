// Acquiring and releasing the host's colour-space suite.
#include "exchange/color_suite_guard.h"

#include "exchange/color_exception.h"

namespace kovira {

ColorSuiteGuard::~ColorSuiteGuard() {
    if (basicSuite_ != nullptr) {
        basicSuite_->ReleaseSuite(kPSColorSpaceSuite, kPSColorSpaceSuiteVersion1);
    }
}

void ColorSuiteGuard::acquire(SPBasicSuite* basicSuite) {
    if (basicSuite == nullptr || basicSuite->AcquireSuite == nullptr) {
        throw ColorException("Error acquiring PS color suite");
    }
    const void* suite = nullptr;
    if (basicSuite->AcquireSuite(kPSColorSpaceSuite, kPSColorSpaceSuiteVersion1, &suite) != kSPNoError) {
        throw ColorException("Error acquiring PS color suite");
    }
    basicSuite_ = basicSuite;
    suite_ = static_cast<const PSColorSpaceSuite1*>(suite);
    if (suite_ == nullptr || suite_->Convert8 == nullptr || suite_->Convert16 == nullptr) {
        throw ColorException("Error acquiring PS color suite");
    }
}

}  // namespace kovira
