#include "tests/support/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "posix/eintr.h"
#include "tests/support/reap_with_group.h"
#include "tests/support/spawn_setup.h"

extern char** environ;

namespace kovira::test {
namespace {

struct PipeEnds {
    FileDescriptor read;
    FileDescriptor write;
};

PipeEnds makePipe() {
    int ends[2];
#if defined(__linux__)
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2 failed: ") + std::strerror(errno));
    }
#else
    // macOS has no pipe2: a program another thread starts in between may inherit the ends.
    if (pipe(ends) != 0) {
        throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
    }
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
#endif
    return {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

enum class ReadResult { Data, NothingYet, Closed };

// Appends what the descriptor holds now.
ReadResult readAvailable(int descriptor, std::string& into) {
    char buffer[65536];
    const ssize_t count = retryOnEintr([&] { return ::read(descriptor, buffer, sizeof buffer); });
    if (count > 0) {
        into.append(buffer, static_cast<std::size_t>(count));
        return ReadResult::Data;
    }
    return count < 0 && errno == EAGAIN ? ReadResult::NothingYet : ReadResult::Closed;
}

bool hasEnded(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

}  // namespace

ProcessExit ProcessExit::fromWaitStatus(int status) {
    return WIFSIGNALED(status) ? bySignal(WTERMSIG(status)) : withCode(WEXITSTATUS(status));
}

std::ostream& operator<<(std::ostream& out, const ProcessExit& exit) {
    if (exit.signal != 0) {
        return out << "signal " << exit.signal << " (" << strsignal(exit.signal) << ")";
    }
    return out << "exit code " << exit.code;
}

std::vector<std::string> ProcessRun::errLines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

RunningProcess::RunningProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                               const ProcessOptions& options) {
    if (options.extraOutput && (*options.extraOutput <= STDERR_FILENO ||
                                std::count(options.inherited.begin(), options.inherited.end(), *options.extraOutput))) {
        throw std::invalid_argument("the extra output needs a descriptor number of its own");
    }
    PipeEnds out = makePipe();
    PipeEnds err = makePipe();
    PipeEnds input = makePipe();
    std::optional<PipeEnds> extra;
    SpawnSetup setup;
    posix_spawn_file_actions_t* actions = setup.actions();
    if (!options.terminal.empty() || options.noTerminal) {
        // The new session's leader takes the first terminal it opens as its controlling one.
        posix_spawnattr_setflags(setup.attributes(), POSIX_SPAWN_SETSID);
    }
    if (!options.terminal.empty()) {
        posix_spawn_file_actions_addopen(actions, STDIN_FILENO, options.terminal.c_str(), O_RDWR, 0);
    }
    if (options.inputStaysOpen) {
        posix_spawn_file_actions_adddup2(actions, input.read.get(), STDIN_FILENO);
    } else if (options.terminal.empty()) {
        posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions, err.write.get(), STDERR_FILENO);
    if (options.extraOutput) {
        extra = makePipe();
        posix_spawn_file_actions_adddup2(actions, extra->write.get(), *options.extraOutput);
    }
    // Duplicating a descriptor onto itself clears its close-on-exec flag.
    for (const int descriptor : options.inherited) {
        posix_spawn_file_actions_adddup2(actions, descriptor, descriptor);
    }
    if (!options.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(actions, options.workingDirectory.c_str());
    }
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    if (const int error = posix_spawn(&pid_, program.c_str(), actions, setup.attributes(), argv.data(), environ);
        error != 0) {
        throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(error));
    }
    endsItsGroup_ = options.endsItsGroup;
    input_ = std::move(input.write);
    out_ = std::move(out.read);
    err_ = std::move(err.read);
    if (extra) {
        extra_ = std::move(extra->read);
    }
}

RunningProcess::~RunningProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        if (endsItsGroup_) {
            reapWithItsGroup(pid_);
        } else {
            retryOnEintr([this] { return waitpid(pid_, nullptr, 0); });
        }
    }
}

ProcessRun RunningProcess::finish() {
    ProcessRun run;
    struct Stream {
        FileDescriptor* descriptor;
        std::string* text;
    };
    std::vector<Stream> open{{&out_, &run.out}, {&err_, &run.err}};
    if (extra_.isValid()) {
        open.push_back({&extra_, &run.extra});
    }
    // The program's end is watched too: a process it left behind may hold the pipes open.
#if defined(__linux__)
    const FileDescriptor exitEvent(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
#else
    // No process descriptor on macOS: the loop below polls for the end instead.
    const FileDescriptor exitEvent;
#endif
    bool ended = false;
    while (!open.empty() && !ended) {
        std::vector<pollfd> watched;
        for (const Stream& stream : open) {
            watched.push_back({stream.descriptor->get(), POLLIN, 0});
        }
        if (exitEvent.isValid()) {
            watched.push_back({exitEvent.get(), POLLIN, 0});
        }
        if (retryOnEintr([&] { return poll(watched.data(), watched.size(), exitEvent.isValid() ? -1 : 10); }) < 0) {
            throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
        }
        ended = exitEvent.isValid() ? (watched.back().revents & POLLIN) != 0 : hasEnded(pid_);
        for (std::size_t i = open.size(); i-- > 0;) {
            if (watched[i].revents != 0 &&
                readAvailable(open[i].descriptor->get(), *open[i].text) == ReadResult::Closed) {
                open[i].descriptor->close();
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    // What it wrote before it ended.
    for (const Stream& stream : open) {
        fcntl(stream.descriptor->get(), F_SETFL, O_NONBLOCK);
        while (readAvailable(stream.descriptor->get(), *stream.text) == ReadResult::Data) {
        }
        stream.descriptor->close();
    }
    input_.close();
    int status = 0;
    if (endsItsGroup_) {
        const std::optional<int> reaped = reapWithItsGroup(pid_);
        if (!reaped) throw std::runtime_error(std::string("waiting failed: ") + std::strerror(errno));
        status = *reaped;
    } else if (retryOnEintr([this, &status] { return waitpid(pid_, &status, 0); }) != pid_) {
        throw std::runtime_error(std::string("waitpid failed: ") + std::strerror(errno));
    }
    pid_ = -1;
    run.exit = ProcessExit::fromWaitStatus(status);
    return run;
}

ProcessRun runProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const ProcessOptions& options) {
    return RunningProcess(program, arguments, options).finish();
}

}  // namespace kovira::test
