// The command line: every option's form and range, checked before anything runs.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "host/cli/cli_error.h"
#include "host/cli/command_line.h"

namespace kovira::host {
namespace {

CommandLine parse(std::initializer_list<const char*> arguments) {
    const std::vector<const char*> list(arguments);
    return parseCommandLine(list);
}

std::string parseError(std::initializer_list<const char*> arguments) {
    try {
        parse(arguments);
    } catch (const CliError& error) {
        return error.what();
    }
    return "(no error)";
}

// What this shows: without options the defaults of the usage text hold.
TEST(CommandLineTest, DefaultsWithInputAndOutputOnly) {
    const CommandLine line = parse({"in.png", "out.png"});
    EXPECT_EQ(line.input, "in.png");
    EXPECT_EQ(line.output, "out.png");
    EXPECT_TRUE(line.plugin.empty());
    EXPECT_FALSE(line.mode);
    EXPECT_FALSE(line.depth);
    EXPECT_FALSE(line.rect);
    EXPECT_FALSE(line.alpha);
    EXPECT_EQ(line.pad, 0);
    EXPECT_FALSE(line.icc || line.record || line.replay);
    EXPECT_FALSE(line.dialog || line.about || line.help);
    EXPECT_EQ(line.repeat, 1);
}

// What this shows: every option is taken, in both the spaced and the = form.
TEST(CommandLineTest, TakesEveryOption) {
    const CommandLine line = parse({"--plugin", "/p/K.plugin", "--mode=cmyk", "--depth", "16", "--rect",
                                    "1,2,30,40", "--alpha", "--pad=7", "--icc", "a.icc", "--record", "r.txt",
                                    "--replay", "p.txt", "--repeat", "3", "in.tif", "out.jpg"});
    EXPECT_EQ(line.plugin, "/p/K.plugin");
    EXPECT_EQ(line.mode, DocumentMode::cmyk);
    EXPECT_EQ(line.depth, 16);
    EXPECT_EQ(line.rect, (PixelRect{1, 2, 30, 40}));
    EXPECT_TRUE(line.alpha);
    EXPECT_EQ(line.pad, 7);
    EXPECT_EQ(line.icc, "a.icc");
    EXPECT_EQ(line.record, "r.txt");
    EXPECT_EQ(line.replay, "p.txt");
    EXPECT_EQ(line.repeat, 3);
    EXPECT_EQ(line.input, "in.tif");
    EXPECT_EQ(line.output, "out.jpg");
    EXPECT_FALSE(line.smartFilter);
    EXPECT_EQ(parse({"--smart-filter", "0", "--record", "r.txt", "a.png", "b.png"}).smartFilter, 0);
    // Rectangles are the host's 32-bit ones.
    EXPECT_EQ(parse({"--rect", "32768,0,2147483647,300000", "a.png", "b.png"}).rect,
              (PixelRect{32768, 0, 2147483647, 300000}));

    EXPECT_TRUE(parse({"--dialog", "a.png", "b.png"}).dialog);
    const CommandLine shown = parse({"--dialog", "--replay", "p.txt", "a.png", "b.png"});
    EXPECT_TRUE(shown.dialog) << "a replayed step with its dialog shown";
    EXPECT_EQ(shown.replay, "p.txt");
    EXPECT_TRUE(parse({"--about"}).about);
    EXPECT_TRUE(parse({"--about", "a.png", "b.png"}).about);
    EXPECT_FALSE(parse({"a.png", "b.png"}).ignorePipl);
    EXPECT_TRUE(parse({"--ignore-pipl", "a.png", "b.png"}).ignorePipl);
    EXPECT_EQ(parse({"--", "--odd.png", "b.png"}).input, "--odd.png");
    for (const DocumentMode mode : allDocumentModes()) {
        const std::string name(documentModeName(mode));
        EXPECT_EQ(parse({"--mode", name.c_str(), "a.png", "b.png"}).mode, mode) << name;
    }
}

// What this shows: --help wins, even over mistakes on the same line.
TEST(CommandLineTest, HelpWins) {
    EXPECT_TRUE(parse({"--help"}).help);
    EXPECT_TRUE(parse({"--depth", "12", "-h"}).help);
    EXPECT_TRUE(parse({"--bogus", "--help", "x"}).help);
}

// What this shows: each malformed or out-of-range argument is refused with a message naming it.
TEST(CommandLineTest, RefusesBadArguments) {
    struct Case {
        const char* name;
        std::initializer_list<const char*> arguments;
        const char* message;
    } cases[] = {
        {"unknown option", {"--frob", "a.png", "b.png"}, "unknown option '--frob'"},
        {"single dash option", {"-x", "a.png", "b.png"}, "unknown option '-x'"},
        {"missing value", {"a.png", "b.png", "--mode"}, "--mode needs a value"},
        {"flag with a value", {"--alpha=yes", "a.png", "b.png"}, "--alpha takes no value"},
        {"unknown mode", {"--mode", "sepia", "a.png", "b.png"},
         "--mode takes rgb, gray, cmyk, lab, hsb, hsl, duotone, indexed, bitmap or multichannel, not 'sepia'"},
        {"mode in capitals", {"--mode", "RGB", "a.png", "b.png"},
         "--mode takes rgb, gray, cmyk, lab, hsb, hsl, duotone, indexed, bitmap or multichannel, not 'RGB'"},
        {"depth 12", {"--depth", "12", "a.png", "b.png"}, "--depth takes 8, 16 or 32, not '12'"},
        {"depth 08", {"--depth", "08x", "a.png", "b.png"}, "--depth takes 8, 16 or 32, not '08x'"},
        {"three rect values", {"--rect", "1,2,3", "a.png", "b.png"},
         "--rect takes L,T,R,B: four whole numbers with L <= R and T <= B, not '1,2,3'"},
        {"five rect values", {"--rect", "1,2,3,4,5", "a.png", "b.png"},
         "--rect takes L,T,R,B: four whole numbers with L <= R and T <= B, not '1,2,3,4,5'"},
        {"negative rect", {"--rect", "-1,0,3,4", "a.png", "b.png"},
         "--rect takes L,T,R,B: four whole numbers with L <= R and T <= B, not '-1,0,3,4'"},
        {"reversed rect", {"--rect", "5,0,1,4", "a.png", "b.png"},
         "--rect takes L,T,R,B: four whole numbers with L <= R and T <= B, not '5,0,1,4'"},
        {"rect past 32 bits", {"--rect", "0,0,2147483648,4", "a.png", "b.png"},
         "--rect takes L,T,R,B: four whole numbers with L <= R and T <= B, not '0,0,2147483648,4'"},
        {"rect with spaces", {"--rect", "0, 0, 3, 4", "a.png", "b.png"},
         "--rect takes L,T,R,B: four whole numbers with L <= R and T <= B, not '0, 0, 3, 4'"},
        {"negative pad", {"--pad", "-1", "a.png", "b.png"}, "--pad takes a whole number from 0 to 65536, not '-1'"},
        {"too many re-renders", {"--smart-filter", "10001", "a.png", "b.png"},
         "--smart-filter takes a whole number from 0 to 10000, not '10001'"},
        {"smart filter repeated", {"--smart-filter", "1", "--repeat", "2", "a.png", "b.png"},
         "--smart-filter cannot be combined with --repeat"},
        {"smart filter replayed", {"--smart-filter=1", "--replay", "p.txt", "a.png", "b.png"},
         "--smart-filter cannot be combined with --replay"},
        {"smart filter with the dialog", {"--dialog", "--smart-filter", "0", "a.png", "b.png"},
         "--smart-filter cannot be combined with --dialog"},
        {"huge pad", {"--pad", "70000", "a.png", "b.png"}, "--pad takes a whole number from 0 to 65536, not '70000'"},
        {"pad overflow", {"--pad", "99999999999999", "a.png", "b.png"},
         "--pad takes a whole number from 0 to 65536, not '99999999999999'"},
        {"repeat 0", {"--repeat", "0", "a.png", "b.png"}, "--repeat takes a whole number from 1 to 10000, not '0'"},
        {"repeat word", {"--repeat", "two", "a.png", "b.png"},
         "--repeat takes a whole number from 1 to 10000, not 'two'"},
        {"repeat plus", {"--repeat", "+2", "a.png", "b.png"}, "--repeat takes a whole number from 1 to 10000, not '+2'"},
        {"option twice", {"--depth", "8", "--depth", "16", "a.png", "b.png"}, "--depth is given more than once"},
        {"flag twice", {"--alpha", "--alpha", "a.png", "b.png"}, "--alpha is given more than once"},
        {"empty file name", {"--icc", "", "a.png", "b.png"}, "--icc takes a file name, not an empty one"},
        {"no files", {}, "expected INPUT and OUTPUT, got 0 file names"},
        {"one file", {"a.png"}, "expected INPUT and OUTPUT, got 1 file name"},
        {"three files", {"a.png", "b.png", "c.png"}, "expected INPUT and OUTPUT, got 3 file names"},
        {"about with one file", {"--about", "a.png"}, "expected INPUT and OUTPUT, got 1 file name"},
    };
    for (const Case& c : cases) EXPECT_EQ(parseError(c.arguments), c.message) << c.name;
}

// What this shows: the usage text lists every option the parser takes.
TEST(CommandLineTest, UsageListsEveryOption) {
    const std::string usage = usageText();
    for (const char* option : {"--plugin BUNDLE", "--mode MODE", "--depth 8|16|32", "--rect L,T,R,B", "--alpha",
                               "--pad N", "--icc FILE", "--record FILE", "--replay FILE", "--dialog", "--repeat N", "--smart-filter N",
                               "--about", "--help", "kovira-host [options] INPUT OUTPUT"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

}  // namespace
}  // namespace kovira::host
