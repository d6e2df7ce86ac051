// The mapped exchange segment shared with the app, independent of how it is made.
#pragma once

#include <string>

namespace kovira {

class SharedImageBuffer {
public:
    SharedImageBuffer(const SharedImageBuffer&) = delete;
    SharedImageBuffer& operator=(const SharedImageBuffer&) = delete;

    void* data() const noexcept { return data_; }

    // Runs only in the freshly forked child: lets the segment survive execv
    // and returns the handle text "<descriptor>:<size>".
    virtual std::string shareWithChild() = 0;
    // False once the object is shorter than it was made (the other side may
    // resize it): reading the mapping past its end would kill the process.
    virtual bool isWhole() const noexcept = 0;
    virtual ~SharedImageBuffer() = default;

protected:
    explicit SharedImageBuffer(void* data) noexcept : data_(data) {}

private:
    void* data_;
};

}  // namespace kovira
