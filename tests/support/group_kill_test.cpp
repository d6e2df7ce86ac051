// The support that starts children ends the group a child led while the
// child's number is still its own: once the child is reaped, the number may
// lead an unrelated group.
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/child_program.h"
#include "tests/support/child_report.h"
#include "tests/support/kill_spy.h"

namespace kovira::test {
namespace {

// A session of its own with nothing left in it.
std::string leadASession() {
    setsid();
    return "led";
}

const ChildProgram kLeadsASession("GroupKill.LeadsASession", [](const std::string&) { return leadASession(); });

// What this shows: every group kill names a child not yet reaped.
TEST(GroupKill, OnlyWhileTheChildHoldsTheNumber) {
    const struct {
        const char* name;
        std::function<std::string()> run;
    } cases[] = {
        {"a child program", [] { return kLeadsASession.run(); }},
#if defined(__linux__)
        {"a forked child", [] { return runInChild(leadASession); }},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        takeGroupKills();
        EXPECT_EQ(c.run(), "led");
        const std::vector<GroupKill> kills = takeGroupKills();
        EXPECT_FALSE(kills.empty()) << "the group it led is ended";
        for (const GroupKill& kill : kills) {
            EXPECT_TRUE(kill.heldByAChild) << "group " << kill.group << " was signalled after its leader was reaped";
        }
    }
}

}  // namespace
}  // namespace kovira::test
