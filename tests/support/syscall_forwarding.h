// For a test binary's own syscall, which the code under test (the loaded
// module included, where the binary exports it) reaches instead of the C
// library's: its six arguments, and the C library's call with them.
#pragma once

#include <dlfcn.h>

#include <cstdarg>

namespace kovira::test {

struct SyscallArguments {
    long values[6];
};

// From the va_list that starts after the call's number: six arguments, as the C library's own syscall takes them.
inline SyscallArguments syscallArguments(va_list list) noexcept {
    SyscallArguments arguments{};
    for (long& value : arguments.values) {
        value = va_arg(list, long);
    }
    return arguments;
}

inline long realSyscall(long number, const SyscallArguments& arguments) noexcept {
    using Syscall = long (*)(long, ...);
    static const auto real = reinterpret_cast<Syscall>(dlsym(RTLD_NEXT, "syscall"));
    const long* a = arguments.values;
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // namespace kovira::test
