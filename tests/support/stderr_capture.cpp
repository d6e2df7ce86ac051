#include "tests/support/stderr_capture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

namespace kovira::test {

StderrCapture::StderrCapture() {
    std::cerr.flush();
    std::fflush(stderr);
    savedDescriptor_ = dup(STDERR_FILENO);
    // An unlinked file: nothing to remove afterwards, on Linux and macOS alike.
    std::string pattern = (std::filesystem::temp_directory_path() / "stderr-capture-XXXXXX").string();
    captureDescriptor_ = mkstemp(pattern.data());
    if (captureDescriptor_ >= 0) {
        unlink(pattern.c_str());
        fcntl(captureDescriptor_, F_SETFD, FD_CLOEXEC);
    }
    if (savedDescriptor_ < 0 || captureDescriptor_ < 0 || dup2(captureDescriptor_, STDERR_FILENO) < 0) {
        throw std::runtime_error("cannot capture standard error");
    }
}

StderrCapture::~StderrCapture() {
    std::cerr.flush();
    std::fflush(stderr);
    dup2(savedDescriptor_, STDERR_FILENO);
    close(savedDescriptor_);
    close(captureDescriptor_);
}

std::string StderrCapture::text() const {
    std::cerr.flush();
    std::fflush(stderr);
    std::string result;
    char chunk[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(captureDescriptor_, chunk, sizeof chunk, offset);
        if (n <= 0) {
            break;
        }
        result.append(chunk, static_cast<std::size_t>(n));
        offset += n;
    }
    return result;
}

}  // namespace kovira::test
