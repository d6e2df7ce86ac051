// PluginMain's selector dispatch, through the built module loaded as the host loads it.
#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/simulator/document.h"
#include "host/simulator/host_simulator.h"
#include "host/simulator/plugin_module.h"
#include "hostapi/host_interface.h"
#include "tests/support/build_paths.h"
#include "tests/support/process_probe.h"
#include "tests/support/process_table.h"
#include "tests/support/stderr_capture.h"

namespace kovira::host {
namespace {

using ::testing::ElementsAre;

constexpr int16 kHostResult = 1234;  // what the host left in result; no handler here may touch it

std::string modulePath() {
    return std::string(test::kPluginBundleDir) + "/Contents/MacOS/KoviraPlugin";
}

int threadCount() {
    return static_cast<int>(test::ownThreadCount());
}

std::vector<unsigned char> recordBytes(const FilterRecord* record) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(record);
    return {bytes, bytes + sizeof(FilterRecord)};
}

class PluginEntryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { plugin_ = std::make_unique<PluginModule>(test::kPluginBundleDir); }
    static void TearDownTestSuite() { plugin_.reset(); }

    void SetUp() override {
        // Rectangles and planes as a host may leave them, so that clearing or keeping them shows.
        FilterRecord* record = host_.filterRecord();
        record->inRect = Rect{1, 2, 3, 4};
        record->outRect = Rect{2, 3, 4, 5};
        record->maskRect = Rect{3, 4, 5, 6};
        record->inHiPlane = record->outHiPlane = 2;
    }

    void TearDown() override {
        host_.checkBalance();
        EXPECT_THAT(host_.violations(), ElementsAre());
    }

    int16 call(int16 selector) { return callSelector(*plugin_, host_, selector, kHostResult); }

    // Host procedures the plug-in called, in order.
    std::vector<std::string> hostProcsCalled() const {
        std::vector<std::string> procs;
        for (const HostCall& call : host_.calls()) {
            if (call.proc != "PluginMain") {
                procs.push_back(call.proc);
            }
        }
        return procs;
    }

    static std::unique_ptr<PluginModule> plugin_;
    HostSimulator host_{Document(plugInModeRGBColor, 8, 8, 6), HostOptions{.descriptor = Descriptor{}}};
};

std::unique_ptr<PluginModule> PluginEntryTest::plugin_;

// What this shows: About tells the user there is no about box and leaves result and record alone.
TEST_F(PluginEntryTest, AboutShowsItsMessageAndLeavesResult) {
    const auto before = recordBytes(host_.filterRecord());
    test::StderrCapture capture;
    EXPECT_EQ(call(filterSelectorAbout), kHostResult);
    EXPECT_EQ(capture.text(), "About box is not implemented\n");
    EXPECT_EQ(recordBytes(host_.filterRecord()), before);
    EXPECT_THAT(hostProcsCalled(), ElementsAre());
}

// What this shows: Continue clears exactly the three requested rectangles and leaves
// result, whether it comes alone or after Parameters and Prepare.
TEST_F(PluginEntryTest, ContinueClearsTheRequestedRectangles) {
    const struct {
        const char* name;
        std::vector<int16> before;
    } cases[] = {
        {"Continue alone", {}},
        {"Continue after Parameters and Prepare", {filterSelectorParameters, filterSelectorPrepare}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const int16 selector : c.before) {
            EXPECT_EQ(call(selector), kHostResult);
        }
        FilterRecord expected = *host_.filterRecord();
        expected.inRect = expected.outRect = expected.maskRect = Rect{0, 0, 0, 0};
        EXPECT_EQ(call(filterSelectorContinue), kHostResult);
        EXPECT_EQ(recordBytes(host_.filterRecord()), recordBytes(&expected));
    }
    EXPECT_THAT(hostProcsCalled(), ElementsAre());
}

// What this shows: the selectors without an action, known or not, touch neither the
// record nor result, and call nothing of the host.
TEST_F(PluginEntryTest, SelectorsWithoutActionChangeNothing) {
    const struct {
        const char* name;
        int16 selector;
    } cases[] = {
        {"Parameters", filterSelectorParameters},
        {"Prepare", filterSelectorPrepare},
        {"Finish", filterSelectorFinish},
        {"unknown 6", 6},
        {"unknown -1", -1},
    };
    for (const auto& c : cases) {
        const auto before = recordBytes(host_.filterRecord());
        test::StderrCapture capture;
        EXPECT_EQ(call(c.selector), kHostResult) << c.name;
        EXPECT_EQ(recordBytes(host_.filterRecord()), before) << c.name;
        EXPECT_EQ(capture.text(), "") << c.name;
    }
    EXPECT_THAT(hostProcsCalled(), ElementsAre());
}

// What this shows: the platform object made at load serves call after call; a call
// makes nothing that outlives it (no thread, descriptor or child), and About still
// reaches the user every time.
TEST_F(PluginEntryTest, OnePlatformServesEveryCall) {
    test::StderrCapture capture;
    const test::ResourceSnapshot resources;
    const int threads = threadCount();
    std::string expected;
    for (int round = 0; round < 3; ++round) {
        const int16 selectors[] = {filterSelectorAbout,    filterSelectorParameters, filterSelectorPrepare,
                                   filterSelectorContinue, filterSelectorFinish,     6};
        for (const int16 selector : selectors) {
            EXPECT_EQ(call(selector), kHostResult) << "selector " << selector << ", round " << round;
        }
        expected += "About box is not implemented\n";
    }
    EXPECT_EQ(capture.text(), expected);
    EXPECT_EQ(threadCount(), threads);
    EXPECT_EQ(resources.leftovers(), "");
}

// What this shows: the module exports PluginMain and nothing else.
TEST(PluginModuleTest, ExportsOnlyPluginMain) {
    const std::string command = "nm -D --defined-only '" + modulePath() + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> symbols;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::istringstream fields(line);
        std::string address, kind, name;
        fields >> address >> kind >> name;
        symbols.push_back(name.empty() ? address : name);
    }
    EXPECT_EQ(pclose(pipe.release()), 0) << command;
    EXPECT_THAT(symbols, ElementsAre("PluginMain"));
}

// What this shows: a bundle without a module is refused with a text that names it.
TEST(PluginModuleTest, MissingBundleThrowsNamingIt) {
    const std::string bundle = std::string(test::kBuildDir) + "/no-such.plugin";
    try {
        PluginModule missing(bundle);
        FAIL() << "loaded " << bundle;
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("no-such.plugin"));
    }
}

}  // namespace
}  // namespace kovira::host
