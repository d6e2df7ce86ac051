#include "posix/executable_path.h"

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#include <stdint.h>
#endif

namespace kovira {

std::filesystem::path thisExecutablePath() {
#if defined(__APPLE__)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
        throw std::runtime_error("cannot find the running program's path");
    }
    std::error_code error;
    // The path may name a symbolic link or hold "..".
    const std::filesystem::path resolved = std::filesystem::canonical(buffer.data(), error);
    if (error) {
        throw std::runtime_error("cannot resolve the running program's path " + std::string(buffer.data()) + ": " +
                                 error.message());
    }
    return resolved;
#else
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw std::runtime_error("cannot read /proc/self/exe: " + error.message());
    }
    return resolved;
#endif
}

}  // namespace kovira
