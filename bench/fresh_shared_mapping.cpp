// A new shared-memory object per call, so every page of it faults in afresh.
#include "bench/fresh_shared_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace kovira::bench {

namespace {

std::string freshName() {
    static std::atomic<unsigned> counter{0};
    return "/kovira-bench-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

FreshSharedMapping::FreshSharedMapping(std::size_t size) : size_(size) {
    const std::string name = freshName();
    descriptor_ = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor_ < 0) {
        throw std::runtime_error("shm_open failed for " + name);
    }
    ::shm_unlink(name.c_str());
    if (::ftruncate(descriptor_, static_cast<off_t>(size)) != 0) {
        ::close(descriptor_);
        throw std::runtime_error("ftruncate failed");
    }
    void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor_, 0);
    if (address == MAP_FAILED) {
        ::close(descriptor_);
        throw std::runtime_error("mmap failed");
    }
    data_ = static_cast<std::uint8_t*>(address);
}

FreshSharedMapping::~FreshSharedMapping() {
    ::munmap(data_, size_);
    ::close(descriptor_);
}

}  // namespace kovira::bench
