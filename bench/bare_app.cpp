// An app process started bare: posix_spawn and one pipe.
#include "bench/bare_app.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "posix/eintr.h"

extern char** environ;

namespace kovira::bench {

FileDescriptor inheritable(int descriptor) {
    FileDescriptor copy(::fcntl(descriptor, F_DUPFD, 3));
    if (!copy.isValid()) {
        throw std::runtime_error("cannot duplicate a descriptor for the app");
    }
    return copy;
}

BareApp::BareApp(const std::string& program, const std::vector<std::string>& arguments) {
    int ends[2];
    if (::pipe(ends) != 0) {
        throw std::runtime_error("pipe failed");
    }
    answers_ = FileDescriptor(ends[0]);
    const FileDescriptor writeEnd(ends[1]);
    // Close-on-exec, so that only the app's standard output holds the write end
    // (pipe2 is Linux's own); nothing else spawns while the benchmark does.
    if (::fcntl(answers_.get(), F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(writeEnd.get(), F_SETFD, FD_CLOEXEC) != 0) {
        throw std::runtime_error("fcntl failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + program);
    }
}

BareApp::~BareApp() {
    if (pid_ > 0) {
        int status = 0;
        retryOnEintr([&] { return ::waitpid(pid_, &status, 0); });
    }
}

char BareApp::answer() {
    char byte = 0;
    if (retryOnEintr([&] { return ::read(answers_.get(), &byte, 1); }) != 1) {
        throw std::runtime_error("the app ended without an answer");
    }
    return byte;
}

void BareApp::reap() {
    int status = 0;
    const pid_t pid = pid_;
    pid_ = -1;
    if (retryOnEintr([&] { return ::waitpid(pid, &status, 0); }) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the app failed");
    }
}

}  // namespace kovira::bench
