#include "tests/reliability/controlling_terminal.h"

#include <fcntl.h>
#if defined(__APPLE__)
#include <util.h>  // openpty
#else
#include <pty.h>
#endif
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tests/support/terminal_readable.h"

namespace kovira::test {

std::string ControllingTerminal::make(std::optional<ControllingTerminal>& terminal) {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        return std::string("skip: no pseudo-terminal (") + std::strerror(errno) + ")";
    }
    FileDescriptor ownedMaster(master);
    FileDescriptor ownedSlave(slave);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    // Closing the master at the end hangs the terminal up, which would end this process.
    signal(SIGHUP, SIG_IGN);
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) {
        return std::string("skip: cannot make it the controlling terminal (") + std::strerror(errno) + ")";
    }
    // The plug-in opens /dev/tty itself; the slave is held open only so that
    // reading the master waits for output instead of failing while nobody has it open.
    terminal.emplace(ControllingTerminal(std::move(ownedMaster), std::move(ownedSlave)));
    return "";
}

bool ControllingTerminal::waitForEach(const std::vector<std::string>& texts, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::size_t end = matched_;
        const bool all = std::all_of(texts.begin(), texts.end(), [&](const std::string& text) {
            const std::size_t at = screen_.find(text, matched_);
            end = at == std::string::npos ? end : std::max(end, at + text.size());
            return at != std::string::npos;
        });
        if (all) {
            matched_ = end;
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        if (!terminalReadableWithin(master_.get(), left)) {
            continue;
        }
        char chunk[512];
        const ssize_t n = read(master_.get(), chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        screen_.append(chunk, static_cast<std::size_t>(n));
    }
}

void ControllingTerminal::readWhatIsThere() {
    char chunk[512];
    while (terminalReadableWithin(master_.get(), std::chrono::milliseconds{0})) {
        const ssize_t n = read(master_.get(), chunk, sizeof chunk);
        if (n <= 0) {
            return;
        }
        screen_.append(chunk, static_cast<std::size_t>(n));
    }
}

void ControllingTerminal::type(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(master_.get(), text.data() + done, text.size() - done);
        if (n <= 0 && errno != EINTR) {
            return;
        }
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

}  // namespace kovira::test
