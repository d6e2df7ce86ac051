// The host unloads the module as a real host does (dlclose, no RTLD_NODELETE),
// also while an app that the Start let go of still runs, and Starts run while
// the host's other threads allocate and write to iostreams.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/reliability/start_probe.h"
#include "tests/support/child_program.h"
#include "tests/support/process_probe.h"
#include "tests/support/process_table.h"

namespace kovira::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path moduleFile(const StartProbe& probe) {
    return probe.plugin().bundlePath() / "Contents" / "MacOS" / "KoviraPlugin";
}

bool isMapped(const fs::path& module) {
    void* handle = dlopen(module.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle != nullptr;
}

std::size_t threadCount() {
    return ownThreadCount();
}

// Threads that end on their own (a reaper whose app has exited) get a moment to go.
std::size_t threadCountSettled(std::size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::size_t count = threadCount();
    while (count > expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        count = threadCount();
    }
    return count;
}

struct UnloadCase {
    const char* name;
    std::vector<std::string> script;
    int16 result;
    bool retouched;
};

const UnloadCase kUnloadCases[] = {
    {"'0', app runs on", {"status 0", "sleep 500", "exit 0"}, userCanceledErr, false},
    {"'1', app runs on after its style", {"map", "invert-image", "status 1", "status n", "sleep 500", "exit 0"},
     noErr, true},
};

// What this shows: the host unloads the module right after the Start while the
// app still runs and the segment is still being given back; when the app then
// exits it is reaped and the host lives. The module stays mapped after the
// host's dlclose: the background work pinned it.
TEST(ModuleUnload, AppExitsAfterTheModuleIsGone) {
    for (const UnloadCase& c : kUnloadCases) {
        SCOPED_TRACE(c.name);
        StartProbe probe;
        const StartResult outcome = probe.start(c.script);
        const bool mappedAfterUnload = isMapped(moduleFile(probe));

        EXPECT_EQ(outcome.result, c.result) << outcome.messages;
        EXPECT_TRUE(outcome.document == (c.retouched ? invertedColours(faultDocument()) : faultDocument()));
        // Waits for the app to end and to be reaped, well after the unload.
        EXPECT_EQ(outcome.leftovers, "");
        EXPECT_THAT(outcome.violations, testing::ElementsAre());
        EXPECT_TRUE(mappedAfterUnload) << "the module was unloaded under its background work";
    }
}

// What this shows: load, Start and unload again and again, cancelled and
// applied, leave no thread, descriptor, child or segment name behind.
TEST(ModuleUnload, RepeatedCyclesLeaveNothing) {
    // ThreadSanitizer's runtime starts a thread of its own along with the first
    // one; it is there before the count, also when this case runs alone.
    std::thread([] {}).join();
    const std::size_t threadsBefore = threadCount();
    const ResourceSnapshot before;
    for (int cycle = 0; cycle < 6; ++cycle) {
        const UnloadCase& c = kUnloadCases[cycle % 2];
        SCOPED_TRACE("cycle " + std::to_string(cycle) + ": " + c.name);
        StartProbe probe;
        const StartResult outcome = probe.start(c.script);
        EXPECT_EQ(outcome.result, c.result) << outcome.messages;
        EXPECT_EQ(outcome.leftovers, "");
    }
    EXPECT_EQ(before.leftovers(), "");
    EXPECT_EQ(threadCountSettled(threadsBefore), threadsBefore);
}

// A host that loads the module by a relative path, changes folder (and, with
// "remove", removes the module's file) before a Start whose app runs on, then
// unloads the module; in a process of its own, which changes folder.
const ChildProgram kRelativeLoad("ModuleUnload.RelativeLoad", [](const std::string& argument) {
    StartProbe probe;
    if (chdir(probe.directory().path().c_str()) != 0) {
        return std::string("cannot enter the probe's folder");
    }
    probe.loadFrom = probe.plugin().bundlePath().filename();
    probe.beforeStart = [&](FilterRecord*) {
        if (chdir("/") != 0) {
            ADD_FAILURE() << "cannot leave the probe's folder";
        }
        if (argument == "remove") {
            fs::remove(moduleFile(probe));
        }
    };
    const StartResult outcome = probe.start({"status 0", "sleep 300", "exit 0"});
    const bool bundleMissed = outcome.messages.find("Plugin bundle is not found!") != std::string::npos;
    return "result " + std::to_string(outcome.result) + (bundleMissed ? ", bundle not found" : "") +
           (outcome.leftovers.empty() ? ", app collected" : ", left: " + outcome.leftovers);
});

// What this shows: a host that loaded the module by a relative path and then
// changed folder (and, in one case, removed the module's file) still has its
// bundle found by the Start, and unloading the module while the app the Start
// let go of runs on leaves the reaper's code mapped: the app is collected
// after the unload and the host lives.
TEST(ModuleUnload, LoadedByRelativePathThenFolderChanged) {
    for (const std::string argument : {"keep", "remove"}) {
        EXPECT_EQ(kRelativeLoad.run(argument), "result " + std::to_string(userCanceledErr) + ", app collected")
            << "the module's file: " << argument;
    }
}

// Another thread of the host, busy with the allocator and the iostreams the
// whole time a Start runs.
void keepAllocatingAndWriting(const std::atomic<bool>& stop) {
    std::ofstream sink("/dev/null");
    std::size_t round = 0;
    while (!stop) {
        std::vector<std::unique_ptr<std::string>> blocks;
        for (int i = 0; i < 64; ++i) {
            blocks.push_back(std::make_unique<std::string>(static_cast<std::size_t>(16 + (round * 37 + i) % 4000), 'x'));
        }
        std::ostringstream text;
        text << "round " << round << ' ' << blocks.size() << '\n';
        sink << text.str() << std::flush;
        if (round % 64 == 0) {
            std::cerr << "host thread at round " << round << std::endl;
        }
        ++round;
    }
}

// What this shows: Starts while four other host threads allocate, free and
// write to iostreams all the time finish every one; none hangs (the probe's
// watchdog ends the binary if one does).
TEST(ModuleUnload, StartsBesideBusyHostThreads) {
    StartProbe probe;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("Start " + std::to_string(run));
        const bool cancel = run % 4 == 3;
        const StartResult outcome = probe.start(
            cancel ? std::vector<std::string>{"status 0", "exit 0"}
                   : std::vector<std::string>{"map", "invert-image", "status 1", "status n", "exit 0"},
            {}, [](const std::atomic<bool>& startEnded) {
                std::vector<std::thread> busy;
                for (int i = 0; i < 4; ++i) {
                    busy.emplace_back(keepAllocatingAndWriting, std::cref(startEnded));
                }
                for (std::thread& thread : busy) {
                    thread.join();
                }
            });
        EXPECT_EQ(outcome.result, cancel ? userCanceledErr : noErr) << outcome.messages;
        EXPECT_EQ(outcome.leftovers, "");
    }
}

}  // namespace
}  // namespace kovira::test
