#include "tests/platform/probe_process.h"

#include <fcntl.h>
#if defined(__APPLE__)
#include <util.h>  // forkpty
#else
#include <pty.h>
#endif
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <utility>

#include "tests/support/terminal_readable.h"

namespace kovira::test {

namespace {

// A guard against a hung probe, not a measure: the test fails on what was read.
constexpr int kGuardMilliseconds = 30000;

std::vector<char*> argumentVector(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

ProcessExit waitFor(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return {};
        }
    }
    return ProcessExit::fromWaitStatus(status);
}

}  // namespace

TerminalSession::TerminalSession(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv = argumentVector(program, arguments);
    termios settings{};
    cfmakeraw(&settings);
    settings.c_iflag |= ICRNL;
    settings.c_lflag |= ICANON;  // line editing as on a real terminal, but no echo
    settings.c_cc[VEOF] = 4;
    settings.c_cc[VMIN] = 1;
    child_ = forkpty(&master_, nullptr, &settings, nullptr);
    if (child_ < 0) {
        throw std::runtime_error("forkpty failed");
    }
    if (child_ == 0) {
        // Child: a new session whose controlling terminal is the pseudo-terminal.
        execv(argv[0], argv.data());
        _exit(127);
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
}

TerminalSession::~TerminalSession() {
    if (child_ > 0) {
        kill(child_, SIGKILL);
        waitFor(child_);
    }
    if (master_ >= 0) {
        close(master_);
    }
}

std::string TerminalSession::readUntil(const std::string& needle) {
    for (;;) {
        const std::size_t found = pending_.find(needle);
        if (found != std::string::npos) {
            std::string text = pending_.substr(0, found + needle.size());
            pending_.erase(0, found + needle.size());
            return text;
        }
        const bool readable = terminalReadableWithin(master_, std::chrono::milliseconds(kGuardMilliseconds));
        char chunk[4096];
        const ssize_t n = readable ? read(master_, chunk, sizeof chunk) : 0;
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // The probe has gone (EIO on the master) or hung.
            return std::exchange(pending_, std::string());
        }
        pending_.append(chunk, static_cast<std::size_t>(n));
    }
}

void TerminalSession::type(const std::string& keys) {
    std::size_t done = 0;
    while (done < keys.size()) {
        const ssize_t n = write(master_, keys.data() + done, keys.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

ProcessExit TerminalSession::finish() {
    const ProcessExit exit = waitFor(child_);
    child_ = -1;
    return exit;
}

}  // namespace kovira::test
