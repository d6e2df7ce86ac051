// Part of a test run as a program of its own: this test binary started again
// (posix_spawn, never a bare fork), running nothing but the body registered
// under a name. For what must not touch the test process itself (a session,
// a controlling terminal, a SIGCHLD handler of its own) where the test
// process has loaded the module: on macOS the forked child of a multithreaded
// process that has loaded the Objective-C runtime dies at its first
// +initialize, so such a child must exec.
//
//   const ChildProgram kProbe("probe", [](const std::string& argument) { return "ok " + argument; });
//   TEST(...) { EXPECT_EQ(kProbe.run("3"), "ok 3"); }
#pragma once

#include <functional>
#include <string>

namespace kovira::test {

class ChildProgram {
public:
    using Body = std::function<std::string(const std::string& argument)>;
    // Registered under `name` for the whole run: define it at namespace scope,
    // so that the started binary has it before main.
    ChildProgram(std::string name, Body body);
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // What the body returned for `argument` in the new process ("threw
    // <what>" for an exception), or "exit <how it ended>" when it ended some
    // other way. Its standard output and error follow this process's once it
    // has ended; what it left in a process group of its own is ended with it.
    std::string run(const std::string& argument = {}) const;

private:
    std::string name_;
};

// First in main: when this process was started as a child program, runs its
// body and exits; otherwise returns at once.
void runChildProgramIfAsked(int argc, char** argv);

}  // namespace kovira::test
