// The descriptor text format: what is read, what is written, what is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/cli/cli_error.h"
#include "host/cli/descriptor_file.h"
#include "tests/support/file_text.h"
#include "tests/support/temporary_directory.h"

namespace kovira::host {
namespace {

constexpr std::uint32_t kStyle = fourCharCode("styL");
constexpr std::uint32_t kStyleType = fourCharCode("KvSt");
constexpr std::uint32_t kNatural = fourCharCode("KVRn");
constexpr std::uint32_t kFashion = fourCharCode("KVRf");

std::string parseError(std::string_view text) {
    try {
        parseDescriptorText(text);
    } catch (const CliError& error) {
        return error.what();
    }
    return "(no error)";
}

class DescriptorFileTest : public ::testing::Test {
protected:
    test::TemporaryDirectory dir_;
};

// What this shows: the lines a user or --record writes are read as items, in order.
TEST(DescriptorTextTest, ReadsGoodLines) {
    struct Case {
        const char* name;
        const char* text;
        Descriptor expected;
    } cases[] = {
        {"one item", "styL KvSt KVRn\n", {{kStyle, kStyleType, kNatural}}},
        {"no final line end", "styL KvSt KVRf", {{kStyle, kStyleType, kFashion}}},
        {"empty file", "", {}},
        {"blank lines and comments", "# recorded\n\nstyL KvSt KVRn\n\n", {{kStyle, kStyleType, kNatural}}},
        {"carriage returns", "styL KvSt KVRn\r\nstyL KvSt KVRf\r\n",
         {{kStyle, kStyleType, kNatural}, {kStyle, kStyleType, kFashion}}},
        {"a code with spaces", "ab   KvSt KVRn\n", {{fourCharCode("ab  "), kStyleType, kNatural}}},
        {"hex codes", "0x00000001 0xFFFFFFFF 0x0a0B0c0D\n", {{1, 0xFFFFFFFF, 0x0A0B0C0D}}},
        {"a printable code that starts with 0x", "0x12 KvSt KVRn\n", {{fourCharCode("0x12"), kStyleType, kNatural}}},
    };
    for (const Case& c : cases) {
        try {
            EXPECT_EQ(parseDescriptorText(c.text), c.expected) << c.name;
        } catch (const CliError& error) {
            ADD_FAILURE() << c.name << ": " << error.what();
        }
    }
}

// What this shows: a malformed line is refused with its line number and its text.
TEST(DescriptorTextTest, RefusesMalformedLines) {
    struct Case {
        const char* name;
        const char* text;
        const char* lineLabel;
    } cases[] = {
        {"two codes", "styL KvSt\n", "line 1: "},
        {"four codes", "styL KvSt KVRn KVRf\n", "line 1: "},
        {"no separators", "styLKvStKVRn\n", "line 1: "},
        {"short code", "sty KvSt KVRn\n", "line 1: "},
        {"double space", "styL  KvSt KVRn\n", "line 1: "},
        {"tab", "styL\tKvSt KVRn\n", "line 1: "},
        {"trailing space", "styL KvSt KVRn \n", "line 1: "},
        {"bad hex digit", "0x1234567G KvSt KVRn\n", "line 1: "},
        {"not ASCII", "st\xC3\xBD KvSt KVRn\n", "line 1: "},
        {"third line", "styL KvSt KVRn\n# fine\nstyL KvSt\n", "line 3: "},
    };
    for (const Case& c : cases) {
        const std::string message = parseError(c.text);
        EXPECT_TRUE(message.starts_with(c.lineLabel)) << c.name << ": " << message;
        EXPECT_NE(message.find("\"styL KvSt KVRn\""), std::string::npos) << c.name << ": " << message;
    }
}

// What this shows: the offending line is quoted, unprintable bytes escaped.
TEST(DescriptorTextTest, QuotesTheOffendingLine) {
    EXPECT_EQ(parseError("styL KvSt\x01KVRn\n"),
              "line 1: expected key, type and value as four-character codes separated by single spaces, "
              "as in \"styL KvSt KVRn\", not \"styL KvSt\\x01KVRn\"");
}

// What this shows: a long bad line is quoted by a short prefix and its length,
// so that a megabyte line does not become a megabyte message.
TEST(DescriptorTextTest, QuotesOnlyAPrefixOfALongLine) {
    const std::string message = parseError("styL KvSt " + std::string(1 << 20, 'x') + "\n");
    EXPECT_LT(message.size(), 300u) << message.substr(0, 400);
    EXPECT_NE(message.find("not \"styL KvSt xxxx"), std::string::npos) << message;
    EXPECT_TRUE(message.ends_with("... (1048586 bytes)")) << message;
}

// What this shows: whatever a plug-in leaves is written so that it reads back the same.
TEST(DescriptorTextTest, WrittenTextReadsBackTheSame) {
    const Descriptor cases[] = {
        {},
        {{kStyle, kStyleType, kNatural}},
        {{kStyle, kStyleType, kFashion}, {fourCharCode("0x12"), typeEnumerated, 0}},
        {{0x00000000, 0x7F414243, 0x20202020}, {0x30783132, 0x41424320, 0xFFFFFFFF}},
    };
    for (const Descriptor& descriptor : cases) {
        const std::string text = formatDescriptorText(descriptor);
        EXPECT_EQ(parseDescriptorText(text), descriptor) << "text:\n" << text;
    }
    EXPECT_EQ(formatDescriptorText({{kStyle, kStyleType, kNatural}}), "styL KvSt KVRn\n");
    EXPECT_EQ(formatCode(0x00000001), "0x00000001");
}

// What this shows: a file written is read back; the file name goes into read errors.
TEST_F(DescriptorFileTest, FileRoundTripAndErrorsNameTheFile) {
    const std::filesystem::path file = dir_.path() / "style.txt";
    writeDescriptorFile(file, {{kStyle, kStyleType, kFashion}});
    EXPECT_EQ(readDescriptorFile(file), (Descriptor{{kStyle, kStyleType, kFashion}}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), std::filesystem::directory_iterator()), 1)
        << "only the file itself is left";

    try {
        readDescriptorFile(dir_.path() / "missing.txt");
        ADD_FAILURE() << "a missing file was read";
    } catch (const CliError& error) {
        EXPECT_EQ(std::string(error.what()), "cannot read descriptor file " + (dir_.path() / "missing.txt").string() +
                                                 ": No such file or directory");
    }

    const std::filesystem::path bad = dir_.path() / "bad.txt";
    writeDescriptorFile(bad, {});
    test::writeFile(bad, "styL KvSt KVRn\nnonsense\n");
    try {
        readDescriptorFile(bad);
        ADD_FAILURE() << "a malformed file was read";
    } catch (const CliError& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("descriptor file " + bad.string() + ", line 2: "))
            << error.what();
    }
}

// What this shows: a write that cannot happen says why and leaves nothing behind.
TEST_F(DescriptorFileTest, FailedWriteLeavesNothing) {
    const std::filesystem::path file = dir_.path() / "missing-dir" / "style.txt";
    EXPECT_THROW(writeDescriptorFile(file, {{kStyle, kStyleType, kNatural}}), CliError);
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

}  // namespace
}  // namespace kovira::host
