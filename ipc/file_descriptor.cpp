// Sole owner of one POSIX descriptor.
#include "ipc/file_descriptor.h"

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

}  // namespace kovira
