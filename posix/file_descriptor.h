// Sole owner of one POSIX descriptor; closes it once.
#pragma once

namespace kovira {

class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int descriptor) noexcept : descriptor_(descriptor) {}
    FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }

    int get() const noexcept { return descriptor_; }
    bool isValid() const noexcept { return descriptor_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept;
    // Closes the descriptor if there is one; a second call does nothing.
    void close() noexcept;

private:
    int descriptor_ = -1;
};

// A host started with a standard stream closed hands out 0, 1 or 2 as new
// descriptors; the child's dup2 onto its standard streams would then replace
// ours. Renumbers such a descriptor to 3 or above, close-on-exec. False, with
// the descriptor left as it was, when no other number can be had.
bool liftAboveStandardStreams(FileDescriptor& descriptor) noexcept;

}  // namespace kovira
