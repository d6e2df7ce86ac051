// An app that does no work of its own: it answers '1' at once, then says
// which style it used and exits. It maps the segment it is given, as every
// app must, but touches none of its pages. Plain C calls only, so that its
// own start-up costs as little as an executable can.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool writeAll(int descriptor, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(descriptor, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int statusDescriptor = 1;
    int segmentDescriptor = -1;
    std::uint64_t segmentSize = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "shm://", 6) == 0) {
            char* end = nullptr;
            segmentDescriptor = static_cast<int>(std::strtol(argv[i] + 6, &end, 10));
            if (end != nullptr && *end == ':') {
                segmentSize = std::strtoull(end + 1, nullptr, 10);
            }
        } else if (std::strcmp(argv[i], "--outfd") == 0 && i + 1 < argc) {
            statusDescriptor = std::atoi(argv[++i]);
        }
    }
    if (segmentDescriptor >= 0 && segmentSize > 0) {
        void* segment = ::mmap(nullptr, segmentSize, PROT_READ | PROT_WRITE, MAP_SHARED, segmentDescriptor, 0);
        if (segment != MAP_FAILED) {
            ::munmap(segment, segmentSize);
        }
    }
    // The style byte goes out with the status: the plug-in reads it only after we have exited.
    return writeAll(statusDescriptor, "1n", 2) ? 0 : 1;
}
