// Reading and writing the stored app path file. Neither operation throws or
// speaks to the user: a missing or unwritable file simply means "no path".
#include "platform/stored_app_path.h"

#include <exception>
#include <fstream>
#include <string>

#include "platform/line_trim.h"
#include "platform/platform.h"

namespace kovira {

std::filesystem::path Platform::readStoredAppPath() {
    try {
        std::ifstream file;
        // A missing file and a file without a single byte both end up here as failures.
        file.exceptions(std::ios::failbit | std::ios::badbit);
        file.open(resourcesDir() / kStoredPathFileName, std::ios::binary);
        std::string line;
        std::getline(file, line);
        trimTrailingSpace(line);
        return std::filesystem::path(line);
    } catch (const std::exception&) {
        return {};
    }
}

void Platform::storeAppPath(const std::filesystem::path& bundlePath) {
    try {
        std::ofstream file(resourcesDir() / kStoredPathFileName, std::ios::binary | std::ios::trunc);
        file << bundlePath.native();
    } catch (const std::exception&) {
        // Nothing is reported: a later host process finds the old content, or none.
    }
}

}  // namespace kovira
