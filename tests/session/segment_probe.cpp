#include "tests/session/segment_probe.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "app/common/own_descriptors.h"
#include "tests/support/process_probe.h"
#include "tests/support/process_table.h"

namespace kovira::test {

long long sharedObjectSize(const std::vector<int>& before) {
    std::vector<int> added;
    const std::vector<int> now = app::ownDescriptors();
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
    int segment = -1;
    for (int fd : added) {
        const std::string target = app::ownDescriptorTarget(fd);
#if defined(__linux__)
        if (target.empty() && fcntl(fd, F_GETFD) >= 0) {
            // Open, yet its link unreadable: the probe cannot see what it checks.
            throw std::runtime_error("cannot read /proc/self/fd/" + std::to_string(fd));
        }
#endif
        if (isSegmentTarget(target)) {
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
}

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace kovira::test
