#include "host/cli/own_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "host/cli/cli_error.h"
#include "host/cli/filter_host.h"
#include "platform/dialog_texts.h"
#include "posix/eintr.h"
#include "posix/file_descriptor.h"

namespace kovira::host {

namespace {

using Clock = std::chrono::steady_clock;

// How often the child's end is looked for while the terminal is quiet.
constexpr int kChildPollMilliseconds = 50;
// What is kept of the terminal's output to find a prompt split across reads.
constexpr std::size_t kPromptMemory = 256;

std::string chooserPrompt() {
    return std::string(kChooserTitle) + ": ";
}

// Watches what the plug-in writes on the terminal and answers its prompts.
class Answerer {
public:
    Answerer(int master, std::chrono::seconds stopAfter) : master_(master), stopAfter_(stopAfter) {}

    void saw(std::string_view text) {
        seen_.append(text);
        for (bool found = true; found;) {
            found = false;
            for (const std::string& prompt : {std::string(kWaitWindowLabel), std::string(kStopWaitingPrompt),
                                              std::string(kContinuePrompt), chooserPrompt()}) {
                const std::size_t at = seen_.find(prompt);
                if (at == std::string::npos) {
                    continue;
                }
                seen_.erase(0, at + prompt.size());
                found = true;
                if (prompt == kWaitWindowLabel) {
                    // The user's first Enter brings the offer, the second takes it.
                    stopAt_ = Clock::now() + stopAfter_;
                } else {
                    pressEnter();
                }
            }
        }
        if (seen_.size() > kPromptMemory) {
            seen_.erase(0, seen_.size() - kPromptMemory);
        }
    }

    // Milliseconds until the stop is due (the poll's limit), at most the child poll's.
    int timeout() const {
        if (!stopAt_) {
            return kChildPollMilliseconds;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*stopAt_ - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, kChildPollMilliseconds));
    }

    void pressStopWhenDue() {
        if (stopAt_ && Clock::now() >= *stopAt_) {
            stopAt_.reset();
            pressEnter();
        }
    }

private:
    void pressEnter() const noexcept {
        const char enter = '\n';
        retryOnEintr([&] { return ::write(master_, &enter, 1); });
    }

    int master_;
    std::chrono::seconds stopAfter_;
    std::string seen_;
    std::optional<Clock::time_point> stopAt_;
};

// No echo of what is pressed, and line ends as they were written.
void quietTerminal(int slave) noexcept {
    termios settings{};
    if (tcgetattr(slave, &settings) == 0) {
        settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tcsetattr(slave, TCSANOW, &settings);
    }
}

[[noreturn]] void runChild(FileDescriptor& master, FileDescriptor& slave, const std::function<int()>& run) {
    master.close();
    int code = kExitOwnError;
    if (setsid() >= 0 && ioctl(slave.get(), TIOCSCTTY, 0) == 0) {
        code = run();
    } else {
        std::cerr << "kovira-host: cannot take its own terminal: " << std::strerror(errno) << std::endl;
    }
    slave.close();
    std::exit(code);
}

// Whole lines, so that they mix with the run's own lines on standard error as little as can be.
class TerminalCopy {
public:
    void add(std::string_view text) {
        pending_.append(text);
        const std::size_t end = pending_.rfind('\n');
        if (end != std::string::npos) {
            std::cerr.write(pending_.data(), static_cast<std::streamsize>(end + 1));
            std::cerr.flush();
            pending_.erase(0, end + 1);
        }
    }
    ~TerminalCopy() {
        if (!pending_.empty()) {
            std::cerr << pending_ << std::endl;
        }
    }

private:
    std::string pending_;
};

}  // namespace

void tellWhenAWaitHasNoWayOut(const CommandLine& commandLine, std::ostream& err) {
    if (commandLine.stopAfter) {
        return;
    }
    const FileDescriptor terminal(retryOnEintr([] { return ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY); }));
    if (!terminal.isValid()) {
        err << "kovira-host: no terminal: a wait for the app has no way out but a signal (--stop-after SECONDS "
               "presses \"" << kStopWaitingButton << "\")" << std::endl;
    }
}

int runOnOwnTerminal(std::chrono::seconds stopAfter, const std::function<int()>& run) {
    int masterNumber = -1;
    int slaveNumber = -1;
    if (openpty(&masterNumber, &slaveNumber, nullptr, nullptr, nullptr) != 0) {
        throw CliError(std::string("--stop-after cannot make a terminal: ") + std::strerror(errno));
    }
    FileDescriptor master(masterNumber);
    FileDescriptor slave(slaveNumber);
    // Neither is the app's: it finds the terminal as its controlling one.
    fcntl(master.get(), F_SETFD, FD_CLOEXEC);
    fcntl(slave.get(), F_SETFD, FD_CLOEXEC);
    quietTerminal(slave.get());
    std::cout.flush();
    std::cerr.flush();
    const pid_t child = fork();
    if (child < 0) {
        throw CliError(std::string("--stop-after cannot start the run: ") + std::strerror(errno));
    }
    if (child == 0) {
        runChild(master, slave, run);
    }
    slave.close();
    int status = 0;
    {
        Answerer answerer(master.get(), stopAfter);
        TerminalCopy copy;
        bool terminalOpen = true;
        bool ended = false;
        for (;;) {
            ended = ended || retryOnEintr([&] { return waitpid(child, &status, WNOHANG); }) == child;
            pollfd entry{master.get(), POLLIN, 0};
            // After the child has ended, only what is still in the terminal is copied.
            const int ready = terminalOpen ? poll(&entry, 1, ended ? 0 : answerer.timeout()) : 0;
            if (ready > 0) {
                char bytes[512];
                const ssize_t got = retryOnEintr([&] { return ::read(master.get(), bytes, sizeof bytes); });
                if (got > 0) {
                    copy.add(std::string_view(bytes, static_cast<std::size_t>(got)));
                    answerer.saw(std::string_view(bytes, static_cast<std::size_t>(got)));
                    continue;
                }
                // Nobody holds the terminal now (Linux says so with EIO).
                terminalOpen = false;
            }
            if (ended) {
                break;
            }
            if (!terminalOpen) {
                retryOnEintr([&] { return waitpid(child, &status, 0); });
                break;
            }
            answerer.pressStopWhenDue();
        }
    }
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : kExitOwnError;
}

}  // namespace kovira::host
