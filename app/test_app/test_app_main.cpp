// KoviraTestApp: the app's side of the plug-in contract, driven line by line
// by Contents/Resources/test_script.txt of its own bundle, so that each test
// decides what the "app" does. Without a script it reports '1', 'n' and exits 0.
//
//   report <path>        argv, cwd, descriptors and stdin/stdout kinds to <path>
//   map                  map the shm:// segment of the command line and check it
//   check-image <seed>   the image block must hold the test pattern; exit 97 if not
//   fill-image <seed>    write the test pattern over the image block
//   invert-image         every image byte b becomes 255 - b
//   swap-red-blue        every pixel's first and third samples change places
//   dump <path>          the whole segment to <path>
//   status <bytes>       bytes to the status channel (--outfd, else stdout); \xHH escapes
//   print <text>         text and a line end on standard output
//   close-status         close the status channel
//   echo-stdin <count>   copy <count> bytes of standard input to the status channel
//   sleep <ms>           sleep
//   await <path>         wait until <path> exists (the test's go-ahead); fails after a minute
//   exit <code>          exit with <code>
//   signal <n>           die by signal <n>
//   spawn <ms> [<path>]  fork a grandchild that keeps every descriptor and sleeps
//                        <ms>; its pid goes to <path>
//   pid <path>           the app's own pid to <path>
//   flood <count>        <count> bytes to the status channel
//   shrink <bytes>       ftruncate the segment (after "map") to <bytes>
//   try-shrink <bytes>   the same, but a refusal only prints "KoviraTestApp:
//                        the segment keeps its size" and the script goes on
//   punch-segment        punch a hole over the whole segment (fallocate; Linux only,
//                        elsewhere the app says so and exits with 98)
//   fill-file <path>     write zeros to a new file <path> until its file system is full
//   fill-bytes <hex>     the image block filled with the repeated byte pattern <hex>
//   read-tty <path>      asks "KoviraTestApp asks: " on the controlling terminal, the line typed to <path>
// Blank lines and lines starting with '#' are skipped; after the last line the
// app exits with 0. A broken script or command line exits with 96.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/common/app_arguments.h"
#include "app/common/segment_view.h"
#include "app/test_app/descriptor_report.h"
#include "app/test_app/test_pattern.h"
#include "protocol/command_line_words.h"
#include "posix/eintr.h"
#include "posix/executable_path.h"
#include "posix/file_descriptor.h"

namespace kovira::app {
namespace {

namespace fs = std::filesystem;

constexpr int kBrokenScriptExitCode = 96;
constexpr int kCheckFailedExitCode = 97;
constexpr int kUnavailableExitCode = 98;
constexpr char kTerminalQuestion[] = "KoviraTestApp asks: ";

struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An action this system cannot do: the test learns it from the exit code, not as a broken script.
struct UnavailableAction : std::runtime_error {
    explicit UnavailableAction(const std::string& action)
        : std::runtime_error("\"" + action + "\" is not available on this system") {}
};

std::vector<std::string> defaultScript() {
    return {"status 1", "status n", "exit 0"};
}

std::vector<std::string> readScript() {
    const fs::path script = kovira::thisExecutablePath().parent_path().parent_path() / "Resources" /
                            "test_script.txt";
    std::ifstream in(script);
    if (!in) {
        return defaultScript();
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string unescape(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            bytes.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            bytes.push_back(text[i]);
        }
    }
    return bytes;
}

// "ff00" as the bytes 0xff, 0x00.
std::string unhex(const std::string& text) {
    if (text.size() % 2 != 0) {
        throw ScriptError("odd number of hex digits: \"" + text + "\"");
    }
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

unsigned long parseNumber(const std::string& text) {
    std::size_t used = 0;
    const unsigned long value = text.empty() ? 0 : std::stoul(text, &used);
    if (text.empty() || used != text.size()) {
        throw ScriptError("not a number: \"" + text + "\"");
    }
    return value;
}

// Moves all of `bytes` with `transfer` (read or write), repeating short and interrupted calls.
template <typename Transfer>
void transferAll(Transfer transfer, std::span<char> bytes, const char* what) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = retryOnEintr([&] { return transfer(bytes.data() + done, bytes.size() - done); });
        if (n <= 0) {
            throw std::runtime_error(std::string(what) + " ended after " + std::to_string(done) + " bytes");
        }
        done += static_cast<std::size_t>(n);
    }
}

void writeAll(int descriptor, std::string bytes) {
    transferAll([descriptor](char* data, std::size_t size) { return ::write(descriptor, data, size); }, bytes,
                "writing the status");
}

std::string readAll(int descriptor, std::size_t count) {
    std::string bytes(count, '\0');
    transferAll([descriptor](char* data, std::size_t size) { return ::read(descriptor, data, size); }, bytes,
                "standard input");
    return bytes;
}

class TestApp {
public:
    explicit TestApp(std::span<char* const> argv) : argv_(argv) {
        // The plug-in puts "--outfd <n>" last; anything else means standard output.
        if (argv.size() >= 3 && argv[argv.size() - 2] == kOutFdOption) {
            statusDescriptor_ = static_cast<int>(parseNumber(argv[argv.size() - 1]));
        }
    }

    void run(const std::string& line) {
        const std::size_t space = line.find(' ');
        const std::string action = line.substr(0, space);
        const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
        if (action == "report") {
            writeDescriptorReport(argument, argv_);
        } else if (action == "map") {
            map();
        } else if (action == "check-image") {
            const auto image = mappedImage();
            const std::size_t mismatch = firstTestPatternMismatch(image, static_cast<std::uint32_t>(parseNumber(argument)));
            if (mismatch != image.size()) {
                std::cerr << "KoviraTestApp: image byte " << mismatch << " is not the pattern" << std::endl;
                std::exit(kCheckFailedExitCode);
            }
        } else if (action == "fill-image") {
            fillTestPattern(mappedImage(), static_cast<std::uint32_t>(parseNumber(argument)));
        } else if (action == "invert-image") {
            for (std::uint8_t& byte : mappedImage()) {
                byte = static_cast<std::uint8_t>(255 - byte);
            }
        } else if (action == "swap-red-blue") {
            swapRedAndBlue();
        } else if (action == "dump") {
            const auto bytes = mapping().bytes();
            std::ofstream out(argument, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            if (!out.flush()) {
                throw std::runtime_error("cannot write " + argument);
            }
        } else if (action == "status") {
            writeAll(statusDescriptor_, unescape(argument));
        } else if (action == "print") {
            std::cout << argument << std::endl;
        } else if (action == "close-status") {
            ::close(statusDescriptor_);
        } else if (action == "echo-stdin") {
            writeAll(statusDescriptor_, readAll(STDIN_FILENO, parseNumber(argument)));
        } else if (action == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(parseNumber(argument)));
        } else if (action == "await") {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!std::filesystem::exists(argument)) {
                if (std::chrono::steady_clock::now() > deadline) {
                    throw std::runtime_error("no " + argument + " within a minute");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } else if (action == "exit") {
            std::exit(static_cast<int>(parseNumber(argument)));
        } else if (action == "signal") {
            const int signalNumber = static_cast<int>(parseNumber(argument));
            std::signal(signalNumber, SIG_DFL);
            ::kill(::getpid(), signalNumber);
            throw std::runtime_error("still alive after signal " + argument);
        } else if (action == "spawn") {
            spawn(argument);
        } else if (action == "pid") {
            std::ofstream(argument) << ::getpid() << '\n';
        } else if (action == "flood") {
            writeAll(statusDescriptor_, std::string(parseNumber(argument), 'x'));
        } else if (action == "shrink") {
            mapping();
            if (::ftruncate(segmentDescriptor_, static_cast<off_t>(parseNumber(argument))) != 0) {
                throw std::runtime_error("ftruncate of the segment failed");
            }
        } else if (action == "try-shrink") {
            mapping();
            if (::ftruncate(segmentDescriptor_, static_cast<off_t>(parseNumber(argument))) != 0) {
                std::cerr << "KoviraTestApp: the segment keeps its size" << std::endl;
            }
        } else if (action == "punch-segment") {
#ifdef __linux__
            const auto bytes = mapping().bytes();
            if (::fallocate(segmentDescriptor_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0,
                            static_cast<off_t>(bytes.size())) != 0) {
                throw std::runtime_error("punching a hole in the segment failed");
            }
#else
            // macOS's shared memory objects have no holes to punch (F_PUNCHHOLE is for files).
            throw UnavailableAction(action);
#endif
        } else if (action == "fill-file") {
            fillFile(argument);
        } else if (action == "fill-bytes") {
            fillBytes(unhex(argument));
        } else if (action == "read-tty") {
            readTerminalLine(argument);
        } else {
            throw ScriptError("unknown action \"" + action + "\"");
        }
    }

private:
    void map() {
        std::vector<std::string> arguments(argv_.begin() + 1, argv_.end());
        const AppArguments parsed = parseAppArguments(arguments);
        mapping_ = std::make_unique<SegmentMapping>(parsed.segmentDescriptor, parsed.segmentSize);
        segmentDescriptor_ = parsed.segmentDescriptor;
        view_ = parseSegment(mapping_->bytes());
    }

    const SegmentMapping& mapping() const {
        if (!mapping_) {
            throw ScriptError("\"map\" must come first");
        }
        return *mapping_;
    }

    std::span<std::uint8_t> mappedImage() const {
        mapping();
        return view_.image;
    }

    static void spawn(const std::string& argument) {
        std::istringstream words(argument);
        std::string milliseconds;
        std::string pidFile;
        words >> milliseconds >> pidFile;
        const auto sleepTime = std::chrono::milliseconds(parseNumber(milliseconds));
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            throw std::runtime_error("fork failed");
        }
        if (grandchild == 0) {
            std::this_thread::sleep_for(sleepTime);
            ::_exit(0);
        }
        if (!pidFile.empty()) {
            std::ofstream(pidFile) << grandchild << '\n';
        }
    }

    static void fillFile(const std::string& path) {
        const FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!file.isValid()) {
            throw std::runtime_error("cannot create " + path);
        }
        const std::string zeros(1 << 16, '\0');
        while (retryOnEintr([&] { return ::write(file.get(), zeros.data(), zeros.size()); }) > 0) {
        }
        const int error = errno;
        if (error != ENOSPC) {
            throw std::runtime_error("filling " + path + " ended with errno " + std::to_string(error));
        }
    }

    // As an app that asks its user something on the terminal the host runs in.
    static void readTerminalLine(const std::string& path) {
        const FileDescriptor terminal(retryOnEintr([] { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }));
        if (!terminal.isValid()) {
            throw std::runtime_error("no terminal to read from");
        }
        writeAll(terminal.get(), kTerminalQuestion);
        std::string line;
        char byte = 0;
        while (retryOnEintr([&] { return ::read(terminal.get(), &byte, 1); }) == 1 && byte != '\n') {
            line.push_back(byte);
        }
        std::ofstream(path) << line;
    }

    void swapRedAndBlue() const {
        const auto image = mappedImage();
        const std::size_t sample = view_.bytesPerSample;
        for (std::size_t row = 0; row < view_.header.height; ++row) {
            std::uint8_t* pixel = image.data() + row * view_.imageRowBytes;
            for (std::size_t x = 0; x < view_.header.width; ++x, pixel += 3 * sample) {
                std::swap_ranges(pixel, pixel + sample, pixel + 2 * sample);
            }
        }
    }

    void fillBytes(const std::string& pattern) const {
        const auto image = mappedImage();
        if (pattern.empty()) {
            throw ScriptError("\"fill-bytes\" needs a pattern");
        }
        for (std::size_t i = 0; i < image.size(); ++i) {
            image[i] = static_cast<std::uint8_t>(pattern[i % pattern.size()]);
        }
    }

    std::span<char* const> argv_;
    int statusDescriptor_ = STDOUT_FILENO;
    int segmentDescriptor_ = -1;
    std::unique_ptr<SegmentMapping> mapping_;
    SegmentView view_{};
};

}  // namespace
}  // namespace kovira::app

int main(int argc, char** argv) {
    using namespace kovira::app;
    try {
        TestApp app({argv, static_cast<std::size_t>(argc)});
        for (const std::string& line : readScript()) {
            if (line.empty() || line.front() == '#') {
                continue;
            }
            app.run(line);
        }
    } catch (const UnavailableAction& error) {
        std::cerr << "KoviraTestApp: " << error.what() << std::endl;
        return kUnavailableExitCode;
    } catch (const std::exception& error) {
        std::cerr << "KoviraTestApp: " << error.what() << std::endl;
        return kBrokenScriptExitCode;
    }
    return 0;
}
