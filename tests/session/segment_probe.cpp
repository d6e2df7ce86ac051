#include "tests/session/segment_probe.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/process_probe.h"

namespace kovira::test {

long long sharedObjectSize(const std::vector<int>& before) {
    std::vector<int> added;
    const std::vector<int> now = openDescriptors();
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
#if defined(__APPLE__)
    // A macOS descriptor does not tell which shared-memory object it is.
    (void)added;
    throw std::runtime_error("sharedObjectSize: macOS cannot tell a descriptor's shared-memory object");
#else
    int segment = -1;
    for (int fd : added) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
        if (error && fcntl(fd, F_GETFD) >= 0) {
            // Open, yet unreadable: the probe cannot see what it checks.
            throw std::runtime_error("cannot read /proc/self/fd/" + std::to_string(fd) + ": " + error.message());
        }
        if (target.rfind("/dev/shm/kovira-", 0) == 0) {
            if (segment >= 0) {
                return -1;
            }
            segment = fd;
        }
    }
    struct stat status {};
    if (segment < 0 || fstat(segment, &status) != 0) {
        return -1;
    }
    return status.st_size;
#endif
}

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace kovira::test
