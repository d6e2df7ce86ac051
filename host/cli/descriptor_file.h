// The text form of a scripting descriptor: one item a line, "key type value"
// as four-character codes, for example "styL KvSt KVRn".
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/simulator/host_simulator.h"

namespace kovira::host {

// Throws CliError naming the line and what is wrong with it.
Descriptor parseDescriptorText(std::string_view text);
std::string formatDescriptorText(const Descriptor& descriptor);

// A code as written in the file: its four characters when they are printable,
// else 0x and eight hex digits.
std::string formatCode(std::uint32_t code);

// The largest descriptor file read; a recorded one is a few lines.
inline constexpr std::size_t kMaxDescriptorFileBytes = 1 << 20;

// Throw CliError naming the file when it cannot be read, parsed or written.
Descriptor readDescriptorFile(const std::filesystem::path& path);
void writeDescriptorFile(const std::filesystem::path& path, const Descriptor& descriptor);

}  // namespace kovira::host
