// Reading small files from places another program prepared.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

#include "posix/regular_file.h"
#include "tests/support/file_text.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/watchdog.h"

namespace kovira {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLimit = 4096;

// What this shows: regular files up to the limit are read whole, through
// links too; anything else is refused at once with what it is, without a byte
// read: a FIFO (which would block an open), a device (which never ends), a
// directory, a file one byte over the limit, a missing name.
TEST(RegularFileRead, WholeFilesAndWhatIsRefused) {
    const test::TemporaryDirectory dir;
    const fs::path file = dir.path() / "file";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        FileReadProblem problem;
        std::size_t size;
    } cases[] = {
        {"empty", [](const fs::path& p) { test::writeFile(p, ""); }, FileReadProblem::none, 0},
        {"small", [](const fs::path& p) { test::writeFile(p, "abc\n"); }, FileReadProblem::none, 4},
        {"exactly the limit", [](const fs::path& p) { test::writeFile(p, std::string(kLimit, 'x')); },
         FileReadProblem::none, kLimit},
        {"one byte over", [](const fs::path& p) { test::writeFile(p, std::string(kLimit + 1, 'x')); },
         FileReadProblem::tooLarge, 0},
        {"link to a regular file",
         [&](const fs::path& p) {
             test::writeFile(dir.path() / "target", "through");
             fs::create_symlink(dir.path() / "target", p);
         },
         FileReadProblem::none, 7},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, FileReadProblem::notRegularFile, 0},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         FileReadProblem::notRegularFile, 0},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }, FileReadProblem::isDirectory, 0},
        {"missing", [](const fs::path&) {}, FileReadProblem::cannotOpen, 0},
        {"dangling link", [&](const fs::path& p) { fs::create_symlink(dir.path() / "nowhere", p); },
         FileReadProblem::cannotOpen, 0},
    };
    const test::Watchdog watchdog("hostile reads", std::chrono::seconds(30));
    for (const auto& c : cases) {
        fs::remove_all(file);
        fs::remove_all(dir.path() / "target");
        c.make(file);
        const FileRead read = readRegularFile(file, kLimit);
        EXPECT_EQ(read.problem, c.problem) << c.name;
        EXPECT_EQ(read.bytes.size(), c.size) << c.name;
        EXPECT_EQ(read.ok(), c.problem == FileReadProblem::none) << c.name;
    }
    fs::remove_all(file);
    EXPECT_EQ(readRegularFile(file, kLimit).error, ENOENT);
}

// What this shows: the start of a file of any length is read, and no more; a
// file that reports no size (as /proc's do) is still read to its end.
TEST(RegularFileRead, StartsAndFilesWithoutASize) {
    const test::TemporaryDirectory dir;
    const fs::path huge = dir.path() / "huge";
    test::writeFile(huge, "KOVIRA!!");
    fs::resize_file(huge, std::uintmax_t{3} << 30);
    const FileRead start = readRegularFileStart(huge, 8);
    ASSERT_TRUE(start.ok());
    EXPECT_EQ(start.bytes, "KOVIRA!!");
    EXPECT_EQ(readRegularFile(huge, kLimit).problem, FileReadProblem::tooLarge);
    EXPECT_EQ(readRegularFileStart(dir.path() / "missing", 8).problem, FileReadProblem::cannotOpen);

#if defined(__linux__)
    // macOS has no /proc, and no other file that reports no size.
    const FileRead status = readRegularFile("/proc/self/status", 1 << 20);
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(status.bytes.starts_with("Name:")) << status.bytes.substr(0, 40);
    EXPECT_EQ(readRegularFile("/proc/self/status", 16).problem, FileReadProblem::tooLarge);
#endif
}

}  // namespace
}  // namespace kovira
