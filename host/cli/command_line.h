// The command line of kovira-host: what each option asks for, checked for form and range.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "host/cli/document_mode.h"

namespace kovira::host {

// Pixel coordinates as the user writes them: left, top, right, bottom; 32-bit, as the host's.
struct PixelRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool operator==(const PixelRect&) const = default;
};

struct CommandLine {
    bool help = false;
    std::filesystem::path plugin;  // empty: the bundle beside the executable
    std::optional<std::filesystem::path> app;
    std::optional<DocumentMode> mode;
    std::optional<int> depth;
    std::optional<PixelRect> rect;
    bool alpha = false;
    int pad = 0;
    std::optional<std::filesystem::path> icc;
    std::optional<std::filesystem::path> record;
    std::optional<std::filesystem::path> replay;
    bool dialog = false;
    int repeat = 1;
    // Apply as a smart filter, then render again this many times on changed content.
    std::optional<int> smartFilter;
    bool about = false;
    bool ignorePipl = false;
    std::optional<int> stopAfter;  // seconds after "Stop waiting" is offered that it is pressed
    std::filesystem::path input;   // empty only with --about or --help
    std::filesystem::path output;
};

inline constexpr int kMaxPad = 65536;
inline constexpr int kMaxRepeat = 10000;
inline constexpr int kMaxStopAfter = 86400;

// The arguments after the program name. Throws CliError naming the bad argument.
CommandLine parseCommandLine(std::span<const char* const> arguments);

std::string usageText();

}  // namespace kovira::host
