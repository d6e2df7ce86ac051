// Files replaced whole, by rename.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "posix/file_replacement.h"
#include "tests/support/file_text.h"
#include "tests/support/temporary_directory.h"

namespace kovira {
namespace {

namespace fs = std::filesystem;

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// What this shows: whatever is at the name (nothing, a longer file, a link, a
// FIFO) is replaced by a regular file with the bytes and the mode a plain
// create gives; a link's target is never written; no temporary stays.
TEST(FileReplacement, ReplacesWhatIsAtTheName) {
    const test::TemporaryDirectory dir;
    const fs::path target = dir.path() / "file.txt";
    const fs::path victim = dir.path() / "victim.txt";
    test::writeFile(victim, "keep");
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_EQ(replaceFile(target, "a longer first content"), 0);
    ASSERT_EQ(replaceFile(target, "short"), 0);
    EXPECT_EQ(test::readFile(target), "short");
    fs::remove(target);
    fs::create_symlink(victim, target);
    ASSERT_EQ(replaceFile(target, "new"), 0);
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(test::readFile(victim), "keep");
    fs::remove(target);
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    ASSERT_EQ(replaceFile(target, "fifo gone"), 0);
    EXPECT_EQ(test::readFile(target), "fifo gone");
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"file.txt", "victim.txt"}));
}

// What this shows: a folder that cannot take the temporary is found when the
// replacement is made; a rename that fails (a directory at the name) and a
// replacement dropped without commit leave the old state and no temporary.
TEST(FileReplacement, FailuresLeaveNothingBehind) {
    const test::TemporaryDirectory dir;
    FileReplacement nowhere(dir.path() / "missing" / "file.txt");
    EXPECT_EQ(nowhere.error(), ENOENT);
    EXPECT_EQ(nowhere.commit("x"), ENOENT);

    fs::create_directory(dir.path() / "taken");
    EXPECT_EQ(replaceFile(dir.path() / "taken", "x"), EISDIR);
    {
        FileReplacement dropped(dir.path() / "dropped.txt");
        ASSERT_EQ(dropped.error(), 0);
        EXPECT_TRUE(fs::exists(dropped.temporaryPath()));
    }
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"taken"});
    if (::geteuid() != 0) {
        fs::create_directory(dir.path() / "locked");
        fs::permissions(dir.path() / "locked", fs::perms(0555));
        EXPECT_EQ(replaceFile(dir.path() / "locked" / "file.txt", "x"), EACCES);
        fs::permissions(dir.path() / "locked", fs::perms(0755));
    }
}

}  // namespace
}  // namespace kovira
