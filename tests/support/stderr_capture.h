// Captures what this process writes to its standard error stream.
#pragma once

#include <string>

namespace kovira::test {

class StderrCapture {
public:
    StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    ~StderrCapture();

    // Everything written since construction, so far.
    std::string text() const;

private:
    int savedDescriptor_;
    int captureDescriptor_;
};

}  // namespace kovira::test
