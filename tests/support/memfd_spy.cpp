// Interposes memfd_create; every call not refused reaches the real one.
#include "tests/support/memfd_spy.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <string_view>

namespace kovira::test {
namespace {

std::atomic<int> gRefusals = 0;

using MemfdCreate = int (*)(const char*, unsigned int);

MemfdCreate realMemfdCreate() {
    static const auto real = reinterpret_cast<MemfdCreate>(dlsym(RTLD_NEXT, "memfd_create"));
    return real;
}

}  // namespace

MemfdsRefused::MemfdsRefused() {
    ++gRefusals;
}

MemfdsRefused::~MemfdsRefused() {
    --gRefusals;
}

}  // namespace kovira::test

extern "C" __attribute__((visibility("default"))) int memfd_create(const char* name, unsigned int flags) noexcept {
    // Only the plug-in's: the tests' own helpers make memfds too.
    if (kovira::test::gRefusals > 0 && std::string_view(name).starts_with("kovira")) {
        errno = ENOSYS;
        return -1;
    }
    return kovira::test::realMemfdCreate()(name, flags);
}
