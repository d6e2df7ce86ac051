// What the test app received from its parent, written for the test to read.
#include "app/test_app/descriptor_report.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "app/common/own_descriptors.h"

namespace kovira::app {

namespace fs = std::filesystem;

namespace {

std::string descriptorKind(int descriptor) {
    struct stat info {};
    if (fstat(descriptor, &info) != 0) {
        return "closed";
    }
    if (isatty(descriptor)) {
        return "tty";
    }
    if (S_ISFIFO(info.st_mode)) {
        return "pipe";
    }
    if (S_ISREG(info.st_mode)) {
        return "file";
    }
    if (S_ISCHR(info.st_mode)) {
        return "char";
    }
    if (S_ISSOCK(info.st_mode)) {
        return "socket";
    }
    if (S_ISDIR(info.st_mode)) {
        return "directory";
    }
    return "other";
}

// The signals in `signals` as ascending numbers, separated by spaces.
std::string signalNumbers(const sigset_t& signals) {
    std::string text;
    for (int number = 1; number < NSIG; ++number) {
        if (sigismember(&signals, number) == 1) {
            text += (text.empty() ? "" : " ") + std::to_string(number);
        }
    }
    return text;
}

sigset_t blockedSignals() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    return blocked;
}

sigset_t ignoredSignals() {
    sigset_t ignored;
    sigemptyset(&ignored);
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction action {};
        if (sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
            sigaddset(&ignored, number);
        }
    }
    return ignored;
}

}  // namespace

void writeDescriptorReport(const fs::path& path, std::span<char* const> argv) {
    // Gathered before the report file adds a descriptor of its own.
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        lines.push_back("argv " + std::to_string(i) + " " + argv[i]);
    }
    lines.push_back("cwd " + fs::current_path().string());
    lines.push_back("stdin " + descriptorKind(STDIN_FILENO));
    lines.push_back("stdout " + descriptorKind(STDOUT_FILENO));
    lines.push_back("blocked " + signalNumbers(blockedSignals()));
    lines.push_back("ignored " + signalNumbers(ignoredSignals()));
    for (int fd : ownDescriptors()) {
        const bool closeOnExec = (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
        lines.push_back("fd " + std::to_string(fd) + " cloexec " + (closeOnExec ? "1" : "0") + " kind " +
                        descriptorKind(fd) + " target " + ownDescriptorTarget(fd));
    }

    fs::path partial = path;
    partial += ".partial";
    {
        std::ofstream out(partial);
        for (const auto& line : lines) {
            out << line << '\n';
        }
        if (!out.flush()) {
            throw std::runtime_error("cannot write the report " + partial.string());
        }
    }
    fs::rename(partial, path);
}

}  // namespace kovira::app
