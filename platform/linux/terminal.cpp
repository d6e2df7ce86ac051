// Terminal input and output with EINTR retried.
#include "platform/linux/terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kovira {

std::optional<Terminal> Terminal::open() {
    int descriptor = -1;
    do {
        descriptor = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        return std::nullopt;
    }
    return Terminal(descriptor);
}

Terminal::Terminal(Terminal&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

Terminal& Terminal::operator=(Terminal&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

Terminal::~Terminal() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

void Terminal::write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(descriptor_, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::optional<std::string> Terminal::readLine(std::size_t keepBytes) {
    std::string line;
    bool readAny = false;
    // Byte by byte, so nothing typed after the line is taken from the terminal.
    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(descriptor_, &byte, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return readAny ? std::optional<std::string>(line) : std::nullopt;
        }
        readAny = true;
        if (byte == '\n') {
            return line;
        }
        if (line.size() < keepBytes) {
            line += byte;
        }
    }
}

}  // namespace kovira
