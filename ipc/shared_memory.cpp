// The nameless POSIX shared-memory object behind the exchange segment.
#include "ipc/shared_memory.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <stdexcept>

#include "ipc/eintr.h"
#include "ipc/file_descriptor.h"

namespace kovira {

std::string toHex(std::uint64_t value, std::size_t digitCount) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(digitCount, '0');
    for (std::size_t i = 0; i < digitCount; ++i) {
        const std::size_t shift = 4 * (digitCount - 1 - i);
        text[i] = shift < 64 ? kDigits[(value >> shift) & 0xF] : '0';
    }
    return text;
}

int createSharedMemory(std::size_t size) {
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    srandom(static_cast<unsigned>(static_cast<std::uint64_t>(nanoseconds.count()) & 0xFFFFFFFFu));
    const auto first = static_cast<std::uint64_t>(random());
    const auto second = static_cast<std::uint64_t>(random());
    const std::string name = "/kovira-" + toHex((first << 32) + second, 16);

    FileDescriptor descriptor(shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
    if (!descriptor.isValid()) {
        throw std::runtime_error("shm_open() failed, errno = " + std::to_string(errno));
    }
    if (!liftAboveStandardStreams(descriptor)) {
        throw std::runtime_error("shm_open() failed, errno = " + std::to_string(errno));
    }
    // Without a name the object lives exactly as long as its descriptors and mappings.
    if (shm_unlink(name.c_str()) != 0) {
        std::cerr << "Warning: unlink failed" << std::endl;
    }
    // A short object under a full-length mapping would fault on first touch.
    if (retryOnEintr([&] { return ftruncate(descriptor.get(), static_cast<off_t>(size)); }) != 0) {
        throw std::runtime_error("ftruncate() failed, errno = " + std::to_string(errno));
    }
    return descriptor.release();
}

}  // namespace kovira
