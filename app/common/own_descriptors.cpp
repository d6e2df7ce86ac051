#include "app/common/own_descriptors.h"

#include <fcntl.h>
#if defined(__APPLE__)
#include <libproc.h>
#include <sys/param.h>  // MAXPATHLEN
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace kovira::app {

namespace fs = std::filesystem;

namespace {

#if defined(__APPLE__)
constexpr const char* kOwnDescriptors = "/dev/fd";
#else
constexpr const char* kOwnDescriptors = "/proc/self/fd";
#endif

}  // namespace

std::vector<int> ownDescriptors() {
    std::vector<int> numbers;
    {
        std::error_code error;
        fs::directory_iterator entries(kOwnDescriptors, error);
        if (error) {
            throw std::runtime_error(std::string("cannot list ") + kOwnDescriptors + ": " + error.message());
        }
        for (const auto& entry : entries) {
            numbers.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    // The listing's own descriptor is closed by now.
    std::erase_if(numbers, [](int fd) { return fcntl(fd, F_GETFD) < 0; });
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::string ownDescriptorTarget(int fd) {
#if defined(__APPLE__)
    char path[MAXPATHLEN] = {};
    if (fcntl(fd, F_GETPATH, path) == 0) {
        return path;
    }
    // A shared-memory object has no path, but libproc knows its name.
    struct pshm_fdinfo segment {};
    if (proc_pidfdinfo(getpid(), fd, PROC_PIDFDPSHMINFO, &segment, static_cast<int>(sizeof segment)) ==
        static_cast<int>(sizeof segment)) {
        return segment.pshminfo.pshm_name;
    }
    return {};
#else
    std::error_code error;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
#endif
}

}  // namespace kovira::app
