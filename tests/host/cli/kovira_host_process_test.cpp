// kovira-host as a real process: its own errors, --help, --about, and whole
// filter runs through the built plug-in and the scriptable test app.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif
#include <vips/vips8>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/cli/descriptor_file.h"
#include "host/cli/document_mode.h"
#include "host/cli/filter_host.h"
#include "host/cli/image_file.h"
#include "host/cli/memory_budget.h"
#include "platform/dialog_texts.h"
#include "posix/file_descriptor.h"
#include "tests/host/cli/colour_difference.h"
#include "tests/host/cli/host_process.h"
#include "tests/host/pipl_fixture.h"
#include "tests/support/file_text.h"
#include "tests/support/plugin_bundle_copy.h"
#include "tests/support/process_probe.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/test_app_control.h"
#include "tests/support/watchdog.h"

namespace kovira::test {
namespace {

namespace fs = std::filesystem;
using host::RasterImage;

constexpr int kWidth = 8;
constexpr int kHeight = 6;

void initImageLibrary() {
    static const host::ImageLibrary library("kovira-host-test");
}

// A deterministic pattern of gamma-encoded values, muted so that CMYK holds it too; greys when gray.
RasterImage pattern(int colorBands, bool withAlpha, int depth = 8) {
    RasterImage image;
    image.width = kWidth;
    image.height = kHeight;
    image.colorBands = colorBands;
    image.hasAlpha = withAlpha;
    image.depth = depth;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const float base = 0.3f + 0.4f * static_cast<float>(x + y * kWidth) / (kWidth * kHeight);
            image.samples.push_back(base);
            if (colorBands == 3) {
                image.samples.push_back(0.35f + 0.3f * static_cast<float>(y) / kHeight);
                image.samples.push_back(0.65f - 0.3f * static_cast<float>(x) / kWidth);
            }
            if (withAlpha) image.samples.push_back(static_cast<float>((x + 2 * y) % 5) / 4.0f);
        }
    }
    return image;
}

void appendBigEndian(std::string& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFF);
}

void appendPngChunk(std::string& png, const char* type, const std::string& data) {
    appendBigEndian(png, static_cast<std::uint32_t>(data.size()));
    const std::string typed = type + data;
    png += typed;
    appendBigEndian(png, static_cast<std::uint32_t>(
                             ::crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// A well-formed 8-bit RGB PNG header claiming width × height, with `idat` as its
// only pixel data (none when empty): a file of some dozen bytes.
std::string pngClaiming(std::uint32_t width, std::uint32_t height, const std::string& idat) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, no interlace
    appendPngChunk(png, "IHDR", header);
    if (!idat.empty()) appendPngChunk(png, "IDAT", idat);
    appendPngChunk(png, "IEND", "");
    return png;
}

// `rows` rows of RGB pixels of some pattern, compressed as IDAT holds them.
std::string compressedRows(std::uint32_t width, std::uint32_t rows) {
    std::string raw;
    for (std::uint32_t y = 0; y < rows; ++y) {
        raw += '\0';  // no row filter
        for (std::uint32_t i = 0; i < 3 * width; ++i) raw += static_cast<char>((i * 7 + y * 13) & 0xFF);
    }
    uLongf size = ::compressBound(static_cast<uLong>(raw.size()));
    std::string compressed(size, '\0');
    ::compress(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
               static_cast<uLong>(raw.size()));
    compressed.resize(size);
    return compressed;
}

// A 64 x 64 RGB PNG with `count` chunks of `type` holding `data` before its pixels.
std::string pngWithChunks(int count, const char* type, const std::string& data) {
    const std::string plain = pngClaiming(64, 64, compressedRows(64, 64));
    // After the signature and IHDR (8 + 25 bytes), before IDAT.
    std::string png = plain.substr(0, 33);
    for (int i = 0; i < count; ++i) appendPngChunk(png, type, data);
    return png + plain.substr(33);
}

// `count` zTXt chunks, each inflating to `inflated` bytes: a small file whose
// header libvips would inflate whole.
std::string pngWithCompressedText(int count, std::size_t inflated) {
    const std::string zeros(inflated, '\0');
    uLongf size = ::compressBound(static_cast<uLong>(zeros.size()));
    std::string compressed(size, '\0');
    ::compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(zeros.data()),
                static_cast<uLong>(zeros.size()), Z_BEST_COMPRESSION);
    compressed.resize(size);
    return pngWithChunks(count, "zTXt", std::string("Comment\0\0", 9) + compressed);
}

std::set<std::string> filesIn(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
}

class KoviraHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        initImageLibrary();
        work_ = root_.path() / "work";
        fs::create_directories(work_);
    }

    HostRun run(const std::vector<std::string>& arguments) { return runKoviraHost(arguments, work_); }

    // Exit 3, nothing on standard output, one line on standard error that starts
    // with `message` and gives a reason, and the working folder as it was.
    void expectOwnError(const char* name, const std::vector<std::string>& arguments, const std::string& message,
                        const std::set<std::string>& before) {
        const HostRun result = run(arguments);
        EXPECT_EQ(result.exit, ProcessExit::withCode(3)) << name << "\n" << result.err;
        EXPECT_EQ(result.out, "") << name;
        const std::vector<std::string> lines = result.errLines();
        ASSERT_EQ(lines.size(), 1u) << name << ": " << result.err;
        EXPECT_TRUE(lines[0].starts_with(message)) << name << ": " << lines[0];
        EXPECT_FALSE(lines[0].ends_with(":") || lines[0].ends_with(": ")) << name << ": no reason given";
        EXPECT_EQ(filesIn(work_), before) << name;
    }
    void writeImage(const std::string& name, const RasterImage& image) { host::saveImageFile(work_ / name, image); }
    RasterImage readImage(const std::string& name) { return host::loadImageFile(work_ / name); }

    TemporaryDirectory root_;
    fs::path work_;  // the host's working directory: inputs and outputs
};

// A private plug-in bundle whose stored app path names a private test app.
class KoviraHostRunTest : public KoviraHostTest {
protected:
    void SetUp() override {
        KoviraHostTest::SetUp();
        plugin_.emplace(root_.path());
        app_.emplace(TestAppBundle::copyTo(root_.path()));
        plugin_->storeAppPath(app_->bundlePath());
    }

    // The app's actions, then the host with the private plug-in.
    HostRun runWithApp(const std::vector<std::string>& actions, std::vector<std::string> arguments) {
        app_->script(actions);
        arguments.insert(arguments.begin(), {"--plugin", plugin_->bundlePath().string()});
        return run(arguments);
    }

    std::optional<PluginBundleCopy> plugin_;
    std::optional<TestAppBundle> app_;
};

const std::vector<std::string> kUnchanged = {"map", "status 1", "status n"};
const std::vector<std::string> kInvert = {"map", "invert-image", "status 1", "status n"};

// What this shows: each of its own errors exits 3 with one line on standard error,
// nothing on standard output, and nothing written.
TEST_F(KoviraHostTest, OwnErrorsExitThreeWithOneLineAndWriteNothing) {
    writeImage("in.png", pattern(3, false));
    writeFile(work_ / "notes.txt", "hello\n");
    fs::create_directories(work_ / "folder.png");
    fs::create_directories(work_ / "Empty.plugin");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {"bad depth", {"--depth", "12", "in.png", "out.png"}, "kovira-host: --depth takes 8, 16 or 32, not '12'"},
        {"unknown option", {"--frob", "in.png", "out.png"}, "kovira-host: unknown option '--frob'"},
        {"bad rect", {"--rect", "1,2", "in.png", "out.png"}, "kovira-host: --rect takes L,T,R,B"},
        {"no output", {"in.png"}, "kovira-host: expected INPUT and OUTPUT, got 1 file name"},
        {"missing input", {"missing.png", "out.png"}, "kovira-host: cannot read image missing.png: no such file"},
        {"input not an image", {"notes.txt", "out.png"},
         "kovira-host: cannot read image notes.txt: not a PNG, TIFF or JPEG file"},
        {"input a directory", {"folder.png", "out.png"}, "kovira-host: cannot read image folder.png: it is a directory"},
        {"output directory missing", {"in.png", "nowhere/out.png"},
         "kovira-host: cannot write image nowhere/out.png: no directory nowhere"},
        {"output a directory", {"in.png", "folder.png"}, "kovira-host: cannot write image folder.png: it is a directory"},
        {"output format", {"in.png", "out.bmp"},
         "kovira-host: cannot write image out.bmp: its extension is not .png, .tif, .tiff, .jpg or .jpeg"},
        {"rect outside", {"--rect", "0,0,9,6", "in.png", "out.png"},
         "kovira-host: --rect 0,0,9,6 is not inside the 8x6 image"},
        {"no such document", {"--mode", "cmyk", "--depth", "32", "in.png", "out.png"},
         "kovira-host: the host has no 32-bit cmyk documents"},
        {"missing profile", {"--icc", "missing.icc", "in.png", "out.png"},
         "kovira-host: cannot read colour profile missing.icc: No such file or directory"},
        {"not a profile", {"--icc", "notes.txt", "in.png", "out.png"},
         "kovira-host: colour profile notes.txt is not an ICC profile"},
        {"malformed replay", {"--replay", "notes.txt", "in.png", "out.png"},
         "kovira-host: descriptor file notes.txt, line 1: "},
        {"missing replay", {"--replay", "missing.txt", "in.png", "out.png"},
         "kovira-host: cannot read descriptor file missing.txt"},
        {"record directory missing", {"--record", "nowhere/r.txt", "in.png", "out.png"},
         "kovira-host: cannot write descriptor file nowhere/r.txt: no directory nowhere"},
        {"missing plug-in", {"--plugin", "Missing.plugin", "in.png", "out.png"},
         "kovira-host: no plug-in bundle at Missing.plugin"},
        {"unloadable plug-in", {"--plugin", "Empty.plugin", "in.png", "out.png"},
         "kovira-host: cannot load plug-in Empty.plugin: "},
    };
    const std::set<std::string> before = filesIn(work_);
    for (const Case& c : cases) expectOwnError(c.name, c.arguments, c.message, before);
}

// What this shows: crafted and unusual files are refused before any work, each with
// exit 3, one line that gives a reason, nothing written and no temporary left;
// nothing waits on a FIFO or reads a device without end.
TEST_F(KoviraHostTest, HostileFilesAreRefusedWithAReason) {
    writeImage("in.png", pattern(3, false));
    // One row where 30000 are claimed; no data at all; half of the data of 64 rows.
    writeFile(work_ / "huge.png", pngClaiming(30000, 30000, compressedRows(30000, 1)));
    writeFile(work_ / "nodata.png", pngClaiming(4000, 4000, ""));
    writeFile(work_ / "wide.png", pngClaiming(300001, 1, compressedRows(300001, 1)));
    const std::string rows = compressedRows(64, 64);
    writeFile(work_ / "trunc.png", pngClaiming(64, 64, rows.substr(0, rows.size() / 2)));
    const std::string whole = pngClaiming(64, 64, rows);
    writeFile(work_ / "cut.png", whole.substr(0, whole.size() / 2));
    writeFile(work_ / "big.txt", std::string(host::kMaxDescriptorFileBytes + 1, '#'));
    std::string bigProfile(host::kMaxIccProfileBytes + 1, '\0');
    bigProfile.replace(36, 4, "acsp");
    writeFile(work_ / "big.icc", bigProfile);
    ASSERT_EQ(::mkfifo((work_ / "fifo.png").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((work_ / "fifo.txt").c_str(), 0600), 0);
    // 16 chunks of 8 MB once inflated, in a file of some 130 KB.
    writeFile(work_ / "textbomb.png", pngWithCompressedText(16, 8 << 20));
    // 300000 chunks of a few bytes each, in 7 MB.
    writeFile(work_ / "manytexts.png", pngWithChunks(300000, "tEXt", std::string("Comment\0note", 12)));
    const std::string longName(300, 'n');
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {"size beyond the memory budget", {"huge.png", "out.png"}, "kovira-host: image too large for this host: needs "},
        {"header without pixel data", {"nodata.png", "out.png"}, "kovira-host: cannot read image nodata.png: "},
        {"wider than the host's documents", {"wide.png", "out.png"},
         "kovira-host: image wide.png is 300001x1; the host's documents are at most 300000 pixels a side"},
        {"truncated pixel data", {"trunc.png", "out.png"}, "kovira-host: cannot read image trunc.png: "},
        {"file cut short", {"cut.png", "out.png"}, "kovira-host: cannot read image cut.png: "},
        {"FIFO as INPUT", {"fifo.png", "out.png"}, "kovira-host: cannot read image fifo.png: not a regular file"},
        {"device as INPUT", {"/dev/zero", "out.png"}, "kovira-host: cannot read image /dev/zero: not a regular file"},
        {"FIFO as --replay", {"--replay", "fifo.txt", "in.png", "out.png"},
         "kovira-host: cannot read descriptor file fifo.txt: not a regular file"},
        {"device as --icc", {"--icc", "/dev/zero", "in.png", "out.png"},
         "kovira-host: cannot read colour profile /dev/zero: not a regular file"},
        {"oversized --replay", {"--replay", "big.txt", "in.png", "out.png"},
         "kovira-host: cannot read descriptor file big.txt: larger than the 1 MB"},
        {"oversized --icc", {"--icc", "big.icc", "in.png", "out.png"},
         "kovira-host: cannot read colour profile big.icc: larger than the 16 MB"},
        {"OUTPUT where no file can be made", {"in.png", "/proc/self/out.png"},
         "kovira-host: cannot write image /proc/self/out.png: "},
        {"--record where no file can be made", {"--record", "/proc/self/r.txt", "in.png", "out.png"},
         "kovira-host: cannot write descriptor file /proc/self/r.txt: "},
        {"OUTPUT name too long for the file system", {"in.png", longName + ".png"},
         "kovira-host: cannot write image " + longName + ".png: File name too long"},
        {"--record name too long for the file system", {"--record", longName, "in.png", "out.png"},
         "kovira-host: cannot write descriptor file " + longName + ": File name too long"},
        {"compressed text that inflates beyond the metadata limit", {"textbomb.png", "out.png"},
         "kovira-host: cannot read image textbomb.png: its text and other metadata take more than 64 MB once inflated"},
        {"a third of a million small text chunks", {"manytexts.png", "out.png"},
         "kovira-host: cannot read image manytexts.png: its text and other metadata take more than 64 MB once inflated"},
    };
    const Watchdog watchdog("kovira-host with hostile files", std::chrono::seconds(240));
    const std::set<std::string> before = filesIn(work_);
    for (const Case& c : cases) expectOwnError(c.name, c.arguments, c.message, before);
}

// What this shows: INPUT, OUTPUT and --record must be three different files, by
// name or by device and inode, or nothing runs; the input keeps its bytes.
// Links at the output names are their own files: they are replaced, not followed.
TEST_F(KoviraHostTest, InputOutputAndRecordAreThreeFiles) {
    writeImage("in.png", pattern(3, false));
    fs::create_directory(work_ / "sub");
    fs::create_hard_link(work_ / "in.png", work_ / "hard.png");
    fs::create_symlink("in.png", work_ / "link.png");
    const std::string input = readFile(work_ / "in.png");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {"--record on OUTPUT", {"--record", "out.png", "in.png", "out.png"},
         "kovira-host: OUTPUT and --record are the same file: out.png"},
        {"--record on INPUT", {"--record", "in.png", "in.png", "out.png"},
         "kovira-host: INPUT and --record are the same file: in.png"},
        {"OUTPUT on INPUT", {"in.png", "in.png"}, "kovira-host: INPUT and OUTPUT are the same file: in.png"},
        {"OUTPUT on INPUT by another path", {"in.png", "sub/../in.png"},
         "kovira-host: INPUT and OUTPUT are the same file: sub/../in.png"},
        {"OUTPUT a hard link of INPUT", {"in.png", "hard.png"},
         "kovira-host: INPUT and OUTPUT are the same file: hard.png"},
        {"INPUT a link to OUTPUT", {"link.png", "in.png"}, "kovira-host: INPUT and OUTPUT are the same file: in.png"},
        {"--record on INPUT by an absolute path", {"--record", (work_ / "in.png").string(), "in.png", "out.png"},
         "kovira-host: INPUT and --record are the same file: "},
    };
    const std::set<std::string> before = filesIn(work_);
    for (const Case& c : cases) expectOwnError(c.name, c.arguments, c.message, before);
    EXPECT_EQ(readFile(work_ / "in.png"), input);
}

// What this shows: a PNG's modest compressed text is measured and read; only
// what would pass the metadata limit is refused.
TEST_F(KoviraHostTest, ModestCompressedTextIsRead) {
    writeFile(work_ / "text.png", pngWithCompressedText(4, 100000));
    const host::ImageInfo info = host::probeImageFile(work_ / "text.png");
    EXPECT_EQ(info.width, 64);
    EXPECT_GE(info.metadataBytes, 4u * 100000);
    EXPECT_LT(info.metadataBytes, 4u * 100000 + 4000);
}

// What this shows: a smart filter's copies of the document count in the memory
// budget: the tallest 10000-wide image that fits it as a filter (refused only
// for its missing pixel data) is too large as a smart filter.
TEST_F(KoviraHostTest, SmartFilterCopiesCountInTheBudget) {
    constexpr std::uint32_t kWidth = 10000;
    // As kovira-host counts an 8-bit RGB PNG without metadata.
    const auto needed = [](std::uint32_t height, bool smartFilter) {
        return host::neededBytes({.pixels = std::uint64_t{kWidth} * height, .fileSampleBytes = 3 * sizeof(float),
                                  .documentPixelBytes = 3, .exchangePixelBytes = 3, .smartFilter = smartFilter});
    };
    const std::uint64_t budget = host::memoryBudget();
    const auto height = static_cast<std::uint32_t>(budget / needed(1, false));
    ASSERT_LE(needed(height, false), budget);
    ASSERT_GT(needed(height, true), budget);
    writeFile(work_ / "tall.png", pngClaiming(kWidth, height, compressedRows(kWidth, 1)));
    const std::set<std::string> before = filesIn(work_);

    expectOwnError("as a smart filter", {"--smart-filter", "1", "tall.png", "out.png"},
                   "kovira-host: image too large for this host: needs ", before);
    expectOwnError("as a filter", {"tall.png", "out.png"}, "kovira-host: cannot read image tall.png: ", before);
}

// What this shows: --help prints the usage on standard output and exits 0.
TEST_F(KoviraHostTest, HelpPrintsUsage) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--help"}, {"--depth", "7", "--help"}}) {
        const HostRun result = run(arguments);
        EXPECT_EQ(result.exit, ProcessExit::withCode(0)) << arguments.front();
        EXPECT_TRUE(result.out.starts_with("Usage: kovira-host [options] INPUT OUTPUT\n")) << result.out;
        EXPECT_NE(result.out.find("--repeat N"), std::string::npos);
        EXPECT_EQ(result.err, "");
    }
}

// What this shows: --about runs the About selector of the built plug-in and touches no file.
TEST_F(KoviraHostTest, AboutRunsTheAboutSelectorOnly) {
    writeImage("in.png", pattern(3, false));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--about"}, {"--about", "in.png", "out.png"}}) {
        const HostRun result = run(arguments);
        EXPECT_EQ(result.exit, ProcessExit::withCode(0)) << result.err;
        EXPECT_EQ(result.out, "result: 0\n");
        EXPECT_NE(result.err.find("About box is not implemented"), std::string::npos) << result.err;
        EXPECT_EQ(filesIn(work_), std::set<std::string>{"in.png"});
    }
}

// What this shows: an app that inverts the image gives the inverted image in OUTPUT.
TEST_F(KoviraHostRunTest, WritesTheRetouchedImage) {
    writeImage("in.png", pattern(3, false));
    const RasterImage input = readImage("in.png");
    const HostRun result = runWithApp(kInvert, {"in.png", "out.png"});
    ASSERT_EQ(result.exit, ProcessExit::withCode(0)) << result.err;
    EXPECT_EQ(result.out, "result: 0\n");
    const RasterImage output = readImage("out.png");
    ASSERT_EQ(output.colorBands, 3);
    EXPECT_EQ(output.depth, 8);
    for (std::size_t i = 0; i < input.samples.size(); ++i) {
        EXPECT_NEAR(output.samples[i], 1.0f - input.samples[i], 1e-6) << "sample " << i;
    }
}

// What this shows: through every mode and depth the plug-in supports, an app that
// changes nothing gives back the image within the mode's precision.
TEST_F(KoviraHostRunTest, EveryModeAndDepthComesBackUnchanged) {
    struct Case {
        const char* mode;
        const char* depth;
        bool gray;
        double tolerance;
    } cases[] = {
        {"rgb", "8", false, 1e-6},      {"rgb", "16", false, 1.0 / 255}, {"rgb", "32", false, 1.0 / 255},
        {"gray", "8", true, 1e-6},      {"gray", "16", true, 1.0 / 255}, {"cmyk", "8", false, 8.0 / 255},
        {"cmyk", "16", false, 6.0 / 255}, {"lab", "8", false, 4.0 / 255}, {"lab", "16", false, 3.0 / 255},
        {"hsb", "8", false, 4.0 / 255}, {"hsb", "16", false, 3.0 / 255}, {"hsl", "8", false, 4.0 / 255},
        {"hsl", "16", false, 3.0 / 255}, {"duotone", "8", true, 4.0 / 255}, {"duotone", "16", true, 4.0 / 255},
    };
    writeImage("colour.png", pattern(3, false));
    writeImage("gray.png", pattern(1, false));
    for (const Case& c : cases) {
        const std::string name = std::string(c.mode) + " " + c.depth;
        const std::string input = c.gray ? "gray.png" : "colour.png";
        const HostRun result = runWithApp(kUnchanged, {"--mode", c.mode, "--depth", c.depth, input, "out.png"});
        ASSERT_EQ(result.exit, ProcessExit::withCode(0)) << name << "\n" << result.err;
        EXPECT_EQ(result.out, "result: 0\n") << name;
        const RasterImage output = readImage("out.png");
        EXPECT_EQ(output.colorBands, std::string(c.mode) == "gray" ? 1 : 3) << name;
        EXPECT_EQ(output.depth, std::string(c.depth) == "8" ? 8 : 16) << name << ": PNG holds 8 or 16 bits";
        EXPECT_LE(largestColourDifference(readImage(input), output), c.tolerance) << name;
        fs::remove(work_ / "out.png");
    }
}

// What this shows: outside the rectangle and in the transparency plane the image
// stays as it was, also with row padding.
TEST_F(KoviraHostRunTest, RectangleAndTransparencyStayOutsideTheFilter) {
    const RasterImage input = pattern(3, true);
    writeImage("in.png", input);
    const RasterImage before = readImage("in.png");
    const HostRun result = runWithApp(kInvert, {"--alpha", "--pad", "13", "--rect", "2,1,6,5", "in.png", "out.png"});
    ASSERT_EQ(result.exit, ProcessExit::withCode(0)) << result.err;
    const RasterImage output = readImage("out.png");
    ASSERT_TRUE(output.hasAlpha);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 1 && y < 5;
            for (int band = 0; band < 3; ++band) {
                const float expected = inside ? 1.0f - before.at(x, y, band) : before.at(x, y, band);
                EXPECT_NEAR(output.at(x, y, band), expected, 1e-6) << "(" << x << "," << y << ") band " << band;
            }
            EXPECT_NEAR(output.at(x, y, 3), before.at(x, y, 3), 1e-6) << "alpha at (" << x << "," << y << ")";
        }
    }
}

// What this shows: a document wider than the 16-bit rectangles, and a
// rectangle past x = 32767, go through the host's 32-bit coordinates and come
// back byte-exact, as an app that swaps red and blue leaves them.
TEST_F(KoviraHostRunTest, DocumentsPastTheSixteenBitRange) {
    constexpr int kWide = 40000;
    constexpr int kRows = 8;
    RasterImage input;
    input.width = kWide;
    input.height = kRows;
    input.colorBands = 3;
    input.depth = 8;
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x < kWide; ++x) {
            for (int band = 0; band < 3; ++band) {
                input.samples.push_back(static_cast<float>((x * 7 + y * 13 + band * 101) % 256) / 255.0f);
            }
        }
    }
    writeImage("wide.png", input);
    const RasterImage before = readImage("wide.png");
    const std::vector<std::string> swap = {"map", "swap-red-blue", "status 1", "status n"};
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int left, top, right, bottom;  // where the swap shows
    } cases[] = {
        {"whole document", {}, 0, 0, kWide, kRows},
        {"rectangle past x = 32767", {"--rect", "33000,1,39999,7"}, 33000, 1, 39999, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"wide.png", "out.png"});
        const HostRun result = runWithApp(swap, arguments);
        ASSERT_EQ(result.exit, ProcessExit::withCode(0)) << result.err;
        EXPECT_EQ(result.out, "result: 0\n");
        const RasterImage output = readImage("out.png");
        ASSERT_EQ(output.width, kWide);
        ASSERT_EQ(output.height, kRows);
        for (int y = 0; y < kRows; ++y) {
            for (int x = 0; x < kWide; ++x) {
                const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                for (int band = 0; band < 3; ++band) {
                    const int from = inside ? 2 - band : band;
                    ASSERT_EQ(output.at(x, y, band), before.at(x, y, from)) << "(" << x << "," << y << ") band " << band;
                }
            }
        }
        fs::remove(work_ / "out.png");
    }
}

// What this shows: results other than 0 map to their exit status and write no file.
TEST_F(KoviraHostRunTest, CancelAndFailureWriteNothing) {
    writeImage("in.png", pattern(3, false));
    struct Case {
        const char* name;
        std::vector<std::string> actions;
        std::vector<std::string> arguments;
        int exitCode;
        const char* out;
    } cases[] = {
        {"app cancelled", {"map", "status 0"}, {}, 1, "result: -128\n"},
        {"unknown status", {"map", "status x"}, {}, 2, "result: -1\n"},
        {"app crashed", {"map", "exit 3"}, {}, 2, "result: -1\n"},
        // The PiPL keeps the host from calling the plug-in for these; it refuses them itself too.
        {"indexed document", kUnchanged, {"--ignore-pipl", "--mode", "indexed"}, 2, "result: -1\n"},
        {"bitmap document", kUnchanged, {"--ignore-pipl", "--mode", "bitmap"}, 2, "result: -1\n"},
        {"multichannel document", kUnchanged, {"--ignore-pipl", "--mode", "multichannel"}, 2, "result: -1\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--record", "rec.txt", "in.png", "out.png"});
        const HostRun result = runWithApp(c.actions, arguments);
        EXPECT_EQ(result.exit, ProcessExit::withCode(c.exitCode)) << c.name << "\n" << result.err;
        EXPECT_EQ(result.out, c.out) << c.name;
        EXPECT_EQ(filesIn(work_), std::set<std::string>{"in.png"}) << c.name;
    }
}

// What this shows: a recorded style is written as text and, replayed, reaches the app as "--silent fashion".
TEST_F(KoviraHostRunTest, RecordThenReplay) {
    writeImage("in.png", pattern(3, false));
    const HostRun recorded = runWithApp({"map", "status 1", "status f"}, {"--record", "rec.txt", "in.png", "out.png"});
    ASSERT_EQ(recorded.exit, ProcessExit::withCode(0)) << recorded.err;
    EXPECT_EQ(readFile(work_ / "rec.txt"), "styL KvSt KVRf\n");

    const fs::path report = root_.path() / "report.txt";
    const HostRun replayed = runWithApp({"map", "report " + report.string(), "status 1", "status f"},
                                        {"--replay", "rec.txt", "in.png", "again.png"});
    ASSERT_EQ(replayed.exit, ProcessExit::withCode(0)) << replayed.err;
    const std::vector<std::string> argv = TestAppReport::read(report).argv;
    const auto silent = std::find(argv.begin(), argv.end(), "--silent");
    ASSERT_NE(silent, argv.end()) << "the app got no --silent";
    ASSERT_NE(silent + 1, argv.end());
    EXPECT_EQ(*(silent + 1), "fashion");

    const HostRun shown = runWithApp({"map", "report " + report.string(), "status 1", "status n"},
                                     {"--dialog", "in.png", "third.png"});
    ASSERT_EQ(shown.exit, ProcessExit::withCode(0)) << shown.err;
    const std::vector<std::string> shownArgv = TestAppReport::read(report).argv;
    EXPECT_EQ(std::find(shownArgv.begin(), shownArgv.end(), "--silent"), shownArgv.end());
}

// What this shows: --smart-filter applies the filter with the app asking the
// user and keeps the style chosen; each re-render runs the app silently with it
// on the changed content (INPUT mirrored for odd re-renders), and gives what a
// direct replay of the kept settings on that content gives.
TEST_F(KoviraHostRunTest, SmartFilterRerendersAsAReplay) {
    writeImage("in.png", pattern(3, false));
    const RasterImage before = readImage("in.png");
    RasterImage mirrored = before;
    for (int y = 0; y < before.height; ++y) {
        for (int x = 0; x < before.width; ++x) {
            for (int band = 0; band < before.bands(); ++band) {
                mirrored.at(before.width - 1 - x, y, band) = before.at(x, y, band);
            }
        }
    }
    writeImage("mirrored.png", mirrored);
    const fs::path report = root_.path() / "report.txt";
    const std::vector<std::string> swapChoosingFashion = {"report " + report.string(), "map", "swap-red-blue",
                                                          "status 1", "status f"};
    const struct {
        const char* rerenders;
        const char* lastContent;
    } cases[] = {{"0", "in.png"}, {"1", "mirrored.png"}, {"2", "in.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("--smart-filter ") + c.rerenders);
        const HostRun smart = runWithApp(swapChoosingFashion,
                                         {"--smart-filter", c.rerenders, "--record", "kept.txt", "in.png", "smart.png"});
        ASSERT_EQ(smart.exit, ProcessExit::withCode(0)) << smart.err;
        EXPECT_EQ(readFile(work_ / "kept.txt"), "styL KvSt KVRf\n");
        const std::vector<std::string> argv = TestAppReport::read(report).argv;
        const bool silent = std::find(argv.begin(), argv.end(), "--silent") != argv.end();
        EXPECT_EQ(silent, std::string(c.rerenders) != "0") << "only a re-render replays without asking";

        const HostRun direct = runWithApp(swapChoosingFashion, {"--replay", "kept.txt", c.lastContent, "direct.png"});
        ASSERT_EQ(direct.exit, ProcessExit::withCode(0)) << direct.err;
        const RasterImage rendered = readImage("smart.png");
        EXPECT_EQ(rendered.samples, readImage("direct.png").samples) << "a re-render is a replay";
        const RasterImage content = readImage(c.lastContent);
        for (int y = 0; y < content.height; ++y) {
            for (int x = 0; x < content.width; ++x) {
                for (int band = 0; band < 3; ++band) {
                    ASSERT_EQ(rendered.at(x, y, band), content.at(x, y, 2 - band)) << "(" << x << "," << y << ")";
                }
            }
        }
        for (const char* name : {"smart.png", "direct.png", "kept.txt"}) fs::remove(work_ / name);
    }
}

// What this shows: a replayed step whose style is no known one starts the app
// without a style, so that it asks, and the plug-in says so on standard error;
// the style the app then reports is what is recorded.
TEST_F(KoviraHostRunTest, UnknownReplayedStyleIsSaidAndTheAppAsks) {
    writeImage("in.png", pattern(3, false));
    writeFile(work_ / "unknown.txt", "styL KvSt KVRx\n");
    const fs::path report = root_.path() / "report.txt";
    const HostRun run = runWithApp({"map", "report " + report.string(), "status 1", "status n"},
                                   {"--replay", "unknown.txt", "--record", "rec.txt", "in.png", "out.png"});
    ASSERT_EQ(run.exit, ProcessExit::withCode(0)) << run.err;
    const std::vector<std::string> argv = TestAppReport::read(report).argv;
    EXPECT_EQ(std::find(argv.begin(), argv.end(), "--silent"), argv.end()) << testing::PrintToString(argv);
    EXPECT_NE(run.err.find("Kovira plugin: the recorded retouch style KVRx is unknown; starting the app without a "
                           "style, so that it asks for one\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(readFile(work_ / "rec.txt"), "styL KvSt KVRn\n");
}

// What this shows: --replay with --dialog hands the descriptor over and asks for the
// dialog: the app starts without "--silent" and, with no style reported, the host
// keeps the descriptor it gave; replayed without the dialog, the style the
// plug-in took out is recorded again.
TEST_F(KoviraHostRunTest, ReplayWithTheDialogShown) {
    writeImage("in.png", pattern(3, false));
    writeFile(work_ / "rec.txt", "styL KvSt KVRf\n");
    const fs::path report = root_.path() / "report.txt";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        bool silent;
        const char* recorded;
    } cases[] = {
        {"replayed", {"--replay", "rec.txt"}, true, "styL KvSt KVRf\n"},
        {"replayed with the dialog shown", {"--replay", "rec.txt", "--dialog"}, false, "styL KvSt KVRf\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--record", "left.txt", "in.png", "out.png"});
        const HostRun result = runWithApp({"map", "report " + report.string(), "status 1"}, arguments);
        ASSERT_EQ(result.exit, ProcessExit::withCode(0)) << c.name << "\n" << result.err;
        const std::vector<std::string> argv = TestAppReport::read(report).argv;
        EXPECT_EQ(std::find(argv.begin(), argv.end(), "--silent") != argv.end(), c.silent) << c.name;
        EXPECT_EQ(readFile(work_ / "left.txt"), c.recorded) << c.name;
    }
}

// What this shows: OUTPUT and --record replace whatever is at their names, a planted
// symlink included, without writing through it; the files get the usual mode and
// no temporary stays behind.
TEST_F(KoviraHostRunTest, OutputsReplaceWhatIsAtTheirNames) {
    writeImage("in.png", pattern(3, false));
    writeFile(work_ / "victim.txt", "keep");
    fs::create_symlink(work_ / "victim.txt", work_ / "out.png");
    fs::create_symlink(work_ / "victim.txt", work_ / "rec.txt");
    const HostRun result = runWithApp(kInvert, {"--record", "rec.txt", "in.png", "out.png"});
    ASSERT_EQ(result.exit, ProcessExit::withCode(0)) << result.err;
    EXPECT_EQ(readFile(work_ / "victim.txt"), "keep");
    EXPECT_EQ(readFile(work_ / "rec.txt"), "styL KvSt KVRn\n");
    EXPECT_EQ(readImage("out.png").width, kWidth);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const char* name : {"out.png", "rec.txt"}) {
        EXPECT_FALSE(fs::is_symlink(work_ / name)) << name;
        struct stat status {};
        ASSERT_EQ(::stat((work_ / name).c_str(), &status), 0) << name;
        EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask) << name;
    }
    EXPECT_EQ(filesIn(work_), (std::set<std::string>{"in.png", "out.png", "rec.txt", "victim.txt"}));
}

// What this shows: --repeat filters the document the previous run left, in one process.
TEST_F(KoviraHostRunTest, RepeatRunsOnTheSameDocument) {
    writeImage("in.png", pattern(3, false));
    const RasterImage input = readImage("in.png");
    for (const int repeat : {2, 3}) {
        const HostRun result = runWithApp(kInvert, {"--repeat", std::to_string(repeat), "in.png", "out.png"});
        ASSERT_EQ(result.exit, ProcessExit::withCode(0)) << repeat << "\n" << result.err;
        EXPECT_EQ(result.out, "result: 0\n");
        const RasterImage output = readImage("out.png");
        for (std::size_t i = 0; i < input.samples.size(); ++i) {
            const float expected = repeat % 2 == 0 ? input.samples[i] : 1.0f - input.samples[i];
            ASSERT_NEAR(output.samples[i], expected, 1e-6) << "--repeat " << repeat << " sample " << i;
        }
    }
}

// What this shows: what a plug-in leaves unbalanced at the end of a run (a
// suite acquired, a handle locked) is reported after every run, as any other
// broken rule is, whichever way the host runs it.
TEST_F(KoviraHostRunTest, UnbalancedCallsAreReportedAfterEveryRun) {
    writeImage("in.png", pattern(3, false));
    const fs::path unbalancedDir = root_.path() / "unbalanced";
    fs::create_directories(unbalancedDir);
    const PluginBundleCopy unbalanced(unbalancedDir, KOVIRA_UNBALANCED_PLUGIN_BUNDLE_DIR);
    unbalanced.storeAppPath(app_->bundlePath());
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int runs;
    } cases[] = {
        {"one run", {"in.png", "out.png"}, 1},
        {"--repeat", {"--repeat", "2", "in.png", "out.png"}, 2},
        {"--smart-filter", {"--smart-filter", "1", "in.png", "out.png"}, 2},
        {"--about", {"--about"}, 1},
    };
    const std::string ruleBroken = "kovira-host: the plug-in broke a host rule: ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app_->script(kUnchanged);
        std::vector<std::string> arguments = {"--plugin", unbalanced.bundlePath().string()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const HostRun result = run(arguments);
        EXPECT_EQ(result.exit, ProcessExit::withCode(0)) << result.err;
        EXPECT_EQ(result.out, "result: 0\n");
        int locks = 0;
        int suites = 0;
        for (const std::string& line : result.errLines()) {
            if (!line.starts_with(ruleBroken)) continue;
            locks += line.ends_with("handle lock(s) never unlocked") ? 1 : 0;
            suites += line.starts_with(ruleBroken + "AcquireSuite ") && line.find("but ReleaseSuite") != std::string::npos;
        }
        EXPECT_EQ(locks, c.runs) << result.err;
        EXPECT_EQ(suites, c.runs) << result.err;
        fs::remove(work_ / "out.png");
    }
}

// What this shows: OUTPUT's format and depth follow its extension and the document's depth.
TEST_F(KoviraHostRunTest, OutputFormatsAndDepths) {
    writeImage("in16.png", pattern(3, false, 16));
    struct Case {
        std::vector<std::string> arguments;
        const char* output;
        int depth;
        double tolerance;
    } cases[] = {
        {{}, "out.tif", 16, 1.0 / 32768},
        {{}, "out.png", 16, 1.0 / 32768},
        {{"--depth", "32"}, "out32.tif", 32, 1.0 / 32768},
        {{"--depth", "32"}, "out32.png", 16, 1.0 / 32768},
        {{}, "out.jpg", 8, 8.0 / 255},
        {{"--depth", "8"}, "out8.tiff", 8, 0.5 / 255 + 1e-6},
    };
    const RasterImage input = readImage("in16.png");
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"in16.png", c.output});
        const HostRun result = runWithApp(kUnchanged, arguments);
        ASSERT_EQ(result.exit, ProcessExit::withCode(0)) << c.output << "\n" << result.err;
        const RasterImage output = readImage(c.output);
        EXPECT_EQ(output.depth, c.depth) << c.output;
        EXPECT_LE(largestColourDifference(input, output), c.tolerance) << c.output;
    }
}

// What this shows: a CMYK or Lab file, converted to RGB on the way in, keeps its
// depth: a 16-bit file becomes a 16-bit document and is written back with 16
// bits (finer than 8 could hold), an 8-bit one with 8, and --depth still decides.
TEST_F(KoviraHostRunTest, CmykAndLabFilesKeepTheirDepth) {
    // A gradient whose values fall between the 8-bit steps.
    RasterImage gradient = pattern(3, false, 16);
    for (float& sample : gradient.samples) sample += 0.37f / 255;
    writeImage("rgb16.png", gradient);
    const vips::VImage rgb16 = vips::VImage::new_from_file((work_ / "rgb16.png").c_str());
    const auto cmyk = [&](int depth) {
        return rgb16.icc_export(vips::VImage::option()->set("output_profile", "cmyk")->set("depth", depth));
    };
    cmyk(16).tiffsave((work_ / "cmyk16.tif").c_str());
    cmyk(8).tiffsave((work_ / "cmyk8.tif").c_str());
    rgb16.colourspace(VIPS_INTERPRETATION_LABS).tiffsave((work_ / "lab16.tif").c_str());
    rgb16.colourspace(VIPS_INTERPRETATION_LABQ).tiffsave((work_ / "lab8.tif").c_str());
    struct Case {
        const char* input;
        std::vector<std::string> arguments;
        int depth;
        double tolerance;
    } cases[] = {
        {"cmyk16.tif", {}, 16, 1.0 / 4096},
        {"lab16.tif", {}, 16, 1.0 / 4096},
        {"cmyk8.tif", {}, 8, 0.5 / 255 + 1e-6},
        {"lab8.tif", {}, 8, 0.5 / 255 + 1e-6},
        {"cmyk16.tif", {"--depth", "8"}, 8, 0.5 / 255 + 1e-6},
        {"lab8.tif", {"--depth", "16"}, 16, 1.0 / 4096},
        {"lab16.tif", {"--mode", "lab"}, 16, 3.0 / 255},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.input) + (c.arguments.empty() ? "" : " " + c.arguments.front());
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {c.input, "out.tif"});
        const HostRun result = runWithApp(kUnchanged, arguments);
        ASSERT_EQ(result.exit, ProcessExit::withCode(0)) << name << "\n" << result.err;
        const RasterImage output = readImage("out.tif");
        EXPECT_EQ(output.depth, c.depth) << name;
        EXPECT_LE(largestColourDifference(readImage(c.input), output), c.tolerance) << name;
        fs::remove(work_ / "out.tif");
    }
}

// What this shows: for every mode and depth the host has, the PiPL's answer
// is the plug-in's own: where the host refuses (exit 3, the plug-in not
// called), the plug-in called anyway with --ignore-pipl refuses too, and
// where the host runs it, it succeeds; except 32-bit gray, which the PiPL
// enables by depth (the host's filters name no 32-bit mode) and the plug-in
// refuses with its own message.
TEST_F(KoviraHostRunTest, EveryModeAndDepthThePiplEnablesIsOneThePluginTakes) {
    writeImage("colour.png", pattern(3, false));
    int enabledCount = 0;
    int refusedCount = 0;
    int refusedByThePlugin = 0;
    for (const host::DocumentMode mode : host::allDocumentModes()) {
        for (const int depth : {8, 16, 32}) {
            if (!host::hostImageMode(mode, depth)) continue;
            const std::string modeName(host::documentModeName(mode));
            const std::string name = modeName + " " + std::to_string(depth);
            const std::vector<std::string> arguments = {"--mode", modeName, "--depth", std::to_string(depth),
                                                        "colour.png", "out.png"};
            const HostRun byPipl = runWithApp(kUnchanged, arguments);
            if (name == "gray 32") {
                EXPECT_EQ(byPipl.exit, ProcessExit::withCode(2)) << name << "\n" << byPipl.err;
                EXPECT_EQ(byPipl.out, "result: -1\n") << name;
                EXPECT_NE(byPipl.err.find("Unsupported color mode\n"), std::string::npos) << byPipl.err;
                ++refusedByThePlugin;
                continue;
            }
            const bool enabled = byPipl.exit == ProcessExit::withCode(0);
            if (enabled) {
                EXPECT_EQ(byPipl.out, "result: 0\n") << name;
                ++enabledCount;
            } else {
                EXPECT_EQ(byPipl.exit, ProcessExit::withCode(3)) << name << "\n" << byPipl.err;
                EXPECT_EQ(byPipl.out, "") << name;
                EXPECT_EQ(byPipl.err, "kovira-host: Kovira Retouch is not available for " + name +
                                          "-bit documents\n")
                    << name;
                ++refusedCount;
            }
            fs::remove(work_ / "out.png");

            std::vector<std::string> ignoring = arguments;
            ignoring.insert(ignoring.begin(), "--ignore-pipl");
            const HostRun byPlugin = runWithApp(kUnchanged, ignoring);
            EXPECT_EQ(byPlugin.exit, ProcessExit::withCode(enabled ? 0 : 2))
                << name << ": the plug-in's own answer\n" << byPlugin.err;
            EXPECT_EQ(byPlugin.out, enabled ? "result: 0\n" : "result: -1\n") << name;
            fs::remove(work_ / "out.png");
        }
    }
    EXPECT_EQ(enabledCount, 15);
    EXPECT_EQ(refusedCount, 4) << "indexed, bitmap, multichannel 8 and 16";
    EXPECT_EQ(refusedByThePlugin, 1);
}

// What this shows: the PiPL is read and checked before the plug-in's code is
// loaded: with a module that cannot be loaded, a disabled mode is still
// refused by the PiPL, and only an enabled one reaches the loader.
TEST_F(KoviraHostRunTest, ThePiplIsCheckedBeforeTheCodeIsLoaded) {
    writeImage("in.png", pattern(3, false));
    writeFile(plugin_->bundlePath() / "Contents" / "MacOS" / "KoviraPlugin", "not a module\n");
    const std::set<std::string> before = filesIn(work_);
    expectOwnError("indexed", {"--plugin", plugin_->bundlePath().string(), "--mode", "indexed", "in.png", "out.png"},
                   "kovira-host: Kovira Retouch is not available for indexed 8-bit documents", before);
    expectOwnError("rgb", {"--plugin", plugin_->bundlePath().string(), "in.png", "out.png"},
                   "kovira-host: cannot load plug-in " + plugin_->bundlePath().string() + ": ", before);
}

// What this shows: a bundle whose PiPL the host would not list, or which
// allows smaller documents, is refused with exit 3 and the reason; with
// --ignore-pipl the size limit is passed over, the description still read.
TEST_F(KoviraHostRunTest, TheBundlesPiplIsHonoured) {
    writeImage("in.png", pattern(3, false));
    const std::string bundle = plugin_->bundlePath().string();
    const std::set<std::string> before = filesIn(work_);
    const BundlePipl pipl(plugin_->bundlePath());

    pipl.setMaxSize(kHeight, kWidth - 1);
    expectOwnError("too wide", {"--plugin", bundle, "in.png", "out.png"},
                   "kovira-host: Kovira Retouch is not available for documents larger than 7 x 6 pixels", before);
    const HostRun ignored = runWithApp(kUnchanged, {"--ignore-pipl", "in.png", "out.png"});
    EXPECT_EQ(ignored.exit, ProcessExit::withCode(0)) << ignored.err;
    fs::remove(work_ / "out.png");
    pipl.setMaxSize(kHeight, kWidth);
    const HostRun fits = runWithApp(kUnchanged, {"in.png", "out.png"});
    EXPECT_EQ(fits.exit, ProcessExit::withCode(0)) << fits.err;
    fs::remove(work_ / "out.png");

    pipl.editJson([](nlohmann::json& entry) { entry["PlugInMaxSize"] = {100, 100}; });
    expectOwnError("forms disagree", {"--plugin", bundle, "in.png", "out.png"},
                   "kovira-host: cannot load plug-in " + bundle + ": the host would not list the plug-in " + bundle +
                       ": its PiPL resource and PiPLs.json disagree on the largest height",
                   before);
    expectOwnError("forms disagree, PiPL ignored", {"--plugin", bundle, "--ignore-pipl", "in.png", "out.png"},
                   "kovira-host: cannot load plug-in " + bundle + ": the host would not list", before);
    expectOwnError("about", {"--plugin", bundle, "--about"}, "kovira-host: cannot load plug-in " + bundle + ": ",
                   before);

    fs::remove(pipl.resourceFile());
    pipl.editJson([](nlohmann::json& entry) { entry.erase("HasTerminology"); });
    expectOwnError("no terminology", {"--plugin", bundle, "--record", "rec.txt", "in.png", "out.png"},
                   "kovira-host: Kovira Retouch has no terminology in its PiPL", before);
}

// What this shows: SIGINT, SIGTERM and SIGHUP during a run remove the two
// temporaries made for OUTPUT and --record, and the host dies by that signal;
// nothing is written.
TEST_F(KoviraHostRunTest, SignalsRemoveTheTemporaries) {
    writeImage("in.png", pattern(3, false));
    const Watchdog watchdog("kovira-host ended by signals", std::chrono::seconds(120));
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        const fs::path pidFile = root_.path() / "app.pid";
        fs::remove(pidFile);
        app_->script({"pid " + pidFile.string(), "sleep 60000"});
        RunningProcess host = startKoviraHost(
            {"--plugin", plugin_->bundlePath().string(), "--record", "rec.txt", "in.png", "out.png"}, work_);
        // The app is running once its pid file is there; by then both temporaries exist.
        while (!fs::exists(pidFile) || fs::file_size(pidFile) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(filesIn(work_).size(), 3u) << "in.png and two temporaries";
        ASSERT_EQ(::kill(host.pid(), signalNumber), 0);
        const HostRun result = host.finish();
        EXPECT_EQ(result.exit, ProcessExit::bySignal(signalNumber)) << result.err;
        EXPECT_EQ(filesIn(work_), std::set<std::string>{"in.png"}) << "signal " << signalNumber;
        // The app outlives the host; it is ended here.
        killAndReap(static_cast<pid_t>(std::stol(readFile(pidFile))));
    }
}

// A pseudo-terminal the test holds: the run's controlling terminal, on which the test types as its user.
class TestTerminal {
public:
    TestTerminal() {
        int master = -1;
        int slave = -1;
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        master_ = FileDescriptor(master);
        slave_ = FileDescriptor(slave);
        path_ = name;
    }
    const fs::path& path() const { return path_; }
    // Reads what the run writes there until `text` has come (true), or the limit has passed.
    bool waitFor(const std::string& text, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (seen_.find(text) == std::string::npos) {
            pollfd entry{master_.get(), POLLIN, 0};
            if (std::chrono::steady_clock::now() >= deadline || poll(&entry, 1, 100) < 0) {
                return false;
            }
            char bytes[256];
            const ssize_t got = (entry.revents & POLLIN) != 0 ? ::read(master_.get(), bytes, sizeof bytes) : 0;
            if (got > 0) {
                seen_.append(bytes, static_cast<std::size_t>(got));
            }
        }
        return true;
    }
    void type(const std::string& text) { [[maybe_unused]] const ssize_t n = ::write(master_.get(), text.data(), text.size()); }

private:
    FileDescriptor master_;
    FileDescriptor slave_;
    fs::path path_;
    std::string seen_;
};

std::size_t linesStartingWith(const HostRun& run, const std::string& start) {
    const std::vector<std::string> lines = run.errLines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); }));
}

const std::string kNoWayOut = "kovira-host: no terminal: a wait for the app has no way out but a signal";

// What this shows: an app that hangs or stops itself before its status holds
// the run only until "Stop waiting" is pressed, and --stop-after presses it as
// a user at the terminal does (an Enter for the offer, an Enter to take it),
// whether the run has a terminal or not: the same cancelled result, nothing
// written, and nothing said about a wait without a way out.
TEST_F(KoviraHostRunTest, StopAfterPressesStopWaitingAsTheUserWould) {
    writeImage("in.png", pattern(3, false));
    const Watchdog watchdog("Stop waiting pressed", std::chrono::seconds(120));
    struct Way {
        const char* name;
        std::vector<std::string> options;
        bool terminal;       // the run has a terminal of the test's
        bool typedByTest;    // the test presses Enter when offered, not --stop-after
    };
    const Way ways[] = {
        {"--stop-after 1 without a terminal", {"--stop-after", "1"}, false, false},
        {"--stop-after 0 on a terminal of its own", {"--stop-after", "0"}, true, false},
        {"Enter typed on the terminal", {}, true, true},
    };
    const std::vector<std::vector<std::string>> apps = {{"sleep 600000"}, {"signal " + std::to_string(SIGSTOP)}};
    for (const Way& way : ways) {
        for (const std::vector<std::string>& behaviour : apps) {
            const std::string name = std::string(way.name) + ", app: " + behaviour.front();
            const fs::path pidFile = root_.path() / "app.pid";
            fs::remove(pidFile);
            std::vector<std::string> actions{"pid " + pidFile.string()};
            actions.insert(actions.end(), behaviour.begin(), behaviour.end());
            app_->script(actions);
            std::optional<TestTerminal> terminal;
            ProcessOptions options;
            options.workingDirectory = work_;
            if (way.terminal) {
                terminal.emplace();
                options.terminal = terminal->path();
            } else {
                options.noTerminal = true;
            }
            std::vector<std::string> arguments{"--plugin", plugin_->bundlePath().string()};
            arguments.insert(arguments.end(), way.options.begin(), way.options.end());
            arguments.insert(arguments.end(), {"in.png", "out.png"});
            RunningProcess host = startKoviraHost(arguments, options);
            if (way.typedByTest) {
                // An Enter brings the offer, the next takes it.
                EXPECT_TRUE(terminal->waitFor(kWaitWindowLabel, std::chrono::seconds(60))) << name;
                terminal->type("\n");
                EXPECT_TRUE(terminal->waitFor(kStopWaitingPrompt, std::chrono::seconds(60))) << name;
                terminal->type("\n");
            }
            const HostRun result = host.finish();
            EXPECT_EQ(result.exit, ProcessExit::withCode(1)) << name << "\n" << result.err;
            EXPECT_EQ(result.out, "result: -128\n") << name;
            EXPECT_EQ(filesIn(work_), std::set<std::string>{"in.png"}) << name;
            EXPECT_EQ(linesStartingWith(result, kNoWayOut), 0u) << name;
            if (way.options.size() > 0 && !way.terminal) {
                // The terminal's copy and the plug-in's own lines share standard error, and may interleave.
                EXPECT_NE(result.err.find(std::string(kStopWaitingButton) + "\n"), std::string::npos)
                    << name << ": the press is shown\n" << result.err;
            }
            if (fs::exists(pidFile)) {
                killAndReap(static_cast<pid_t>(std::stol(readFile(pidFile))));
            }
        }
    }
}

// What this shows: without a terminal and without --stop-after a run says
// once, however many Starts it makes, that its wait has no way out but a
// signal; with a terminal it says nothing of the kind.
TEST_F(KoviraHostRunTest, WithoutATerminalTheRunSaysOnceThatItsWaitHasNoWayOut) {
    writeImage("in.png", pattern(3, false));
    app_->script(kUnchanged);
    for (const bool withTerminal : {false, true}) {
        std::optional<TestTerminal> terminal;
        ProcessOptions options;
        options.workingDirectory = work_;
        if (withTerminal) {
            terminal.emplace();
            options.terminal = terminal->path();
        } else {
            options.noTerminal = true;
        }
        const HostRun result = startKoviraHost({"--plugin", plugin_->bundlePath().string(), "--repeat", "3",
                                                "in.png", "out.png"},
                                               options)
                                   .finish();
        EXPECT_EQ(result.exit, ProcessExit::withCode(0)) << result.err;
        EXPECT_EQ(linesStartingWith(result, kNoWayOut), withTerminal ? 0u : 1u) << result.err;
        fs::remove(work_ / "out.png");
    }
}

}  // namespace
}  // namespace kovira::test
