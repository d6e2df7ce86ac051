// The app side of a well-built file bridge: it maps the file it is given,
// rewrites every byte once in place (the same work as the instant app),
// answers '1' on its standard output, then unmaps and exits. Nothing is
// copied and nothing is flushed to the disk.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "bench/inverted_bytes.h"

namespace {

// Every page is about to be rewritten: mapping them all at once is cheaper
// than a fault on each, where the system can (Linux).
#if defined(__linux__)
constexpr int kPopulate = MAP_POPULATE;
#else
constexpr int kPopulate = 0;
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    const std::size_t size = std::strtoull(argv[2], nullptr, 10);
    const int file = ::open(argv[1], O_RDWR | O_CLOEXEC);
    if (file < 0 || size == 0) {
        return 1;
    }
    void* image = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | kPopulate, file, 0);
    if (image == MAP_FAILED) {
        return 1;
    }
    kovira::bench::invertBytes(static_cast<std::uint8_t*>(image), size);
    // The answer goes before the unmapping, as the instant app's does.
    const bool answered = ::write(STDOUT_FILENO, "1", 1) == 1;
    ::munmap(image, size);
    ::close(file);
    return answered ? 0 : 1;
}
