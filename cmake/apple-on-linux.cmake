# Configures the project as a Mac build would be configured, on a machine
# without Apple's SDK: only to check what CMake generates (bundle layout,
# link and signing steps). Nothing configured with it can be linked here.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 20.0)
find_program(KOVIRA_CLANG NAMES clang REQUIRED)
find_program(KOVIRA_CLANGXX NAMES clang++ REQUIRED)
set(CMAKE_C_COMPILER ${KOVIRA_CLANG})
set(CMAKE_CXX_COMPILER ${KOVIRA_CLANGXX})
set(CMAKE_OBJCXX_COMPILER ${KOVIRA_CLANGXX})
set(CMAKE_C_COMPILER_TARGET x86_64-apple-macos11)
set(CMAKE_CXX_COMPILER_TARGET x86_64-apple-macos11)
set(CMAKE_OBJCXX_COMPILER_TARGET x86_64-apple-macos11)
# The compiler checks compile but cannot link without the SDK.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_OSX_SYSROOT "/" CACHE PATH "")
# Threads are part of the system library on macOS; here the check would read glibc's headers.
set(CMAKE_HAVE_LIBC_PTHREAD TRUE CACHE INTERNAL "")
set(CMAKE_AR llvm-ar CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib CACHE FILEPATH "")
set(CMAKE_INSTALL_NAME_TOOL true CACHE FILEPATH "")
# A universal compile merges its slices with lipo: LLVM's stands in.
find_program(KOVIRA_LLVM_LIPO NAMES llvm-lipo llvm-lipo-14 llvm-lipo-15 llvm-lipo-16 REQUIRED)
set(kovira_apple_tools ${CMAKE_BINARY_DIR}/apple-tools)
file(MAKE_DIRECTORY ${kovira_apple_tools})
file(CREATE_LINK ${KOVIRA_LLVM_LIPO} ${kovira_apple_tools}/lipo SYMBOLIC)
foreach(language C CXX OBJCXX)
    set(CMAKE_${language}_FLAGS_INIT "-B${kovira_apple_tools}")
endforeach()
