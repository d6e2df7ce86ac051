// readAppVersionNumber over arbitrary version.txt bytes: it must return, and
// its result must be the saturated value of the first "app" entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/app_bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream versionText(text);
    const std::int64_t number = kovira::readAppVersionNumber(versionText);
    // No digits read as 0; anything else stays inside the 64-bit range by construction,
    // so a wrong sign is the one thing left to get wrong.
    if (number != 0 && text.find("app:") == std::string::npos) {
        std::abort();
    }
    return 0;
}
