// The app's command line: the forms the plug-in sends, and everything else refused.
#include "app/common/app_arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kovira::app {
namespace {

struct GoodLine {
    std::vector<std::string> arguments;
    int segmentDescriptor;
    std::uint64_t segmentSize;
    std::optional<Style> silentStyle;
    std::optional<int> statusDescriptor;
};

std::string joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        text += (text.empty() ? "" : " ") + ("'" + argument + "'");
    }
    return text;
}

// What this shows: every form the plug-in can send parses into its parts.
TEST(AppArgumentsTest, AcceptsEveryFormThePluginSends) {
    const std::vector<GoodLine> lines = {
        {{"shm://7:1024"}, 7, 1024, std::nullopt, std::nullopt},
        {{"shm://0:1"}, 0, 1, std::nullopt, std::nullopt},
        {{"shm://3:240", "--silent", "natural"}, 3, 240, Style::Natural, std::nullopt},
        {{"shm://3:240", "--silent", "fashion"}, 3, 240, Style::Fashion, std::nullopt},
        {{"shm://5:368", "--outfd", "9"}, 5, 368, std::nullopt, 9},
        {{"shm://5:368", "--silent", "fashion", "--outfd", "12"}, 5, 368, Style::Fashion, 12},
        {{"shm://2147483647:18446744073709551615"}, 2147483647, 18446744073709551615ull, std::nullopt,
         std::nullopt},
    };
    for (const GoodLine& line : lines) {
        SCOPED_TRACE(joined(line.arguments));
        const AppArguments parsed = parseAppArguments(line.arguments);
        EXPECT_EQ(parsed.segmentDescriptor, line.segmentDescriptor);
        EXPECT_EQ(parsed.segmentSize, line.segmentSize);
        EXPECT_EQ(parsed.silentStyle, line.silentStyle);
        EXPECT_EQ(parsed.statusDescriptor, line.statusDescriptor);
    }
}

// What this shows: malformed, misordered or overflowing command lines are refused with one line of text.
TEST(AppArgumentsTest, RefusesAnythingElse) {
    const std::vector<std::vector<std::string>> lines = {
        {},
        {""},
        {"shm://"},
        {"shm://7"},
        {"shm://7:"},
        {"shm://:1024"},
        {"shm://7:0"},
        {"shm://-7:1024"},
        {"shm://+7:1024"},
        {"shm://7:-1"},
        {"shm:// 7:1024"},
        {"shm://7:1024 "},
        {"shm://7:10x"},
        {"shm://7:1:2"},
        {"shm://2147483648:1024"},
        {"shm://7:18446744073709551616"},
        {"file://7:1024"},
        {"SHM://7:1024"},
        {"--silent", "natural", "shm://7:1024"},
        {"shm://7:1024", "--silent"},
        {"shm://7:1024", "--silent", "Natural"},
        {"shm://7:1024", "--silent", "--outfd", "9"},
        {"shm://7:1024", "--outfd"},
        {"shm://7:1024", "--outfd", ""},
        {"shm://7:1024", "--outfd", "-1"},
        {"shm://7:1024", "--outfd", "9x"},
        {"shm://7:1024", "--outfd", "99999999999"},
        {"shm://7:1024", "--outfd", "9", "--silent", "natural"},
        {"shm://7:1024", "--silent", "natural", "--silent", "fashion"},
        {"shm://7:1024", "--outfd", "9", "--outfd", "10"},
        {"shm://7:1024", "extra"},
        {"shm://7:1024", "shm://8:1024"},
    };
    for (const std::vector<std::string>& line : lines) {
        SCOPED_TRACE(joined(line));
        try {
            parseAppArguments(line);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            const std::string message = error.what();
            EXPECT_FALSE(message.empty());
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace kovira::app
