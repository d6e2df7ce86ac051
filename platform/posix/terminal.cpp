// Terminal input and output with EINTR retried.
#include "platform/posix/terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "posix/eintr.h"

namespace kovira {

std::optional<Terminal> Terminal::open() {
    FileDescriptor descriptor(retryOnEintr([] { return ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY); }));
    if (!descriptor.isValid()) {
        return std::nullopt;
    }
    return Terminal(std::move(descriptor));
}

void Terminal::write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written =
            retryOnEintr([&] { return ::write(descriptor_.get(), text.data(), text.size()); });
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
        const ssize_t got = retryOnEintr([&] { return ::read(descriptor_.get(), &byte, 1); });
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

bool Terminal::discardTyped() {
    const int flags = fcntl(descriptor_.get(), F_GETFL);
    // The flag belongs to this process's own open of the terminal, not to the app's.
    if (flags < 0 || fcntl(descriptor_.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
        return false;
    }
    char bytes[256];
    ssize_t got = 0;
    do {
        got = retryOnEintr([&] { return ::read(descriptor_.get(), bytes, sizeof bytes); });
    } while (got > 0);
    const bool stillThere = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    fcntl(descriptor_.get(), F_SETFL, flags);
    return stillThere;
}

Terminal::Owner Terminal::owner() const noexcept {
    const pid_t foreground = tcgetpgrp(descriptor_.get());
    if (foreground < 0) {
        return Owner::nobody;
    }
    return foreground == getpgrp() ? Owner::thisJob : Owner::anotherJob;
}

}  // namespace kovira
