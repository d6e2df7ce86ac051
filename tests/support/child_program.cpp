#include "tests/support/child_program.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "posix/eintr.h"
#include "posix/executable_path.h"
#include "tests/support/process_runner.h"

namespace kovira::test {
namespace {

constexpr char kChildProgramFlag[] = "--kovira-child-program";
// Where the body's result goes, beside the standard streams.
constexpr int kReportDescriptor = 3;

std::map<std::string, ChildProgram::Body>& registry() {
    static std::map<std::string, ChildProgram::Body> programs;
    return programs;
}

}  // namespace

ChildProgram::ChildProgram(std::string name, Body body) : name_(std::move(name)) {
    if (!registry().emplace(name_, std::move(body)).second) {
        throw std::logic_error("two child programs named " + name_);
    }
}

std::string ChildProgram::run(const std::string& argument) const {
    ProcessOptions options;
    options.extraOutput = kReportDescriptor;
    // A body that made a session of its own (a controlling terminal) leads its
    // process group: whatever it left there, an app it gave up on among them,
    // ends with it instead of holding the test's output open.
    options.endsItsGroup = true;
    ProcessRun run;
    try {
        run = RunningProcess(thisExecutablePath(), {kChildProgramFlag, name_, argument}, options).finish();
    } catch (const std::exception& error) {
        return std::string("not started: ") + error.what();
    }
    std::cout << run.out << std::flush;
    std::cerr << run.err << std::flush;
    if (run.exit != ProcessExit::withCode(0)) {
        std::ostringstream how;
        how << "exit " << run.exit;
        return how.str();
    }
    return run.extra;
}

void runChildProgramIfAsked(int argc, char** argv) {
    if (argc != 4 || std::string(argv[1]) != kChildProgramFlag) {
        return;
    }
    const auto found = registry().find(argv[2]);
    if (found == registry().end()) {
        std::cerr << "no child program named " << argv[2] << '\n';
        _exit(2);
    }
    std::string text;
    try {
        text = found->second(argv[3]);
    } catch (const std::exception& error) {
        text = std::string("threw ") + error.what();
    }
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t written =
            retryOnEintr([&] { return write(kReportDescriptor, text.data() + done, text.size() - done); });
        if (written <= 0) {
            _exit(3);
        }
        done += static_cast<std::size_t>(written);
    }
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    // As a forked child ended: what the body left running is the caller's to end.
    _exit(0);
}

}  // namespace kovira::test
