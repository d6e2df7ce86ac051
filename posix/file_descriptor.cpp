// Sole owner of one POSIX descriptor.
#include "posix/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

namespace kovira {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        close();
        descriptor_ = other.release();
    }
    return *this;
}

int FileDescriptor::release() noexcept {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
}

void FileDescriptor::close() noexcept {
    if (descriptor_ >= 0) {
        // Not retried and not examined: after close the number is gone either way.
        ::close(descriptor_);
    }
    descriptor_ = -1;
}

bool liftAboveStandardStreams(FileDescriptor& descriptor) noexcept {
    if (descriptor.get() < 0 || descriptor.get() > STDERR_FILENO) {
        return true;
    }
    const int lifted = fcntl(descriptor.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (lifted < 0) {
        return false;
    }
    descriptor = FileDescriptor(lifted);
    return true;
}

}  // namespace kovira
