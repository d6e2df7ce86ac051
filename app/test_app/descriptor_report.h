// What the test app received from its parent, written for the test to read.
#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace kovira::app {

// Lines "argv <i> <text>", "cwd <path>", "stdin <kind>", "stdout <kind>",
// "blocked <signal numbers>", "ignored <signal numbers>" (blocked, and set to
// be ignored) and "fd <n> cloexec <0|1> kind <kind> target <link>"; kinds are pipe, tty, file,
// char, socket, directory, other or closed. Written to a side file and renamed,
// so a reader never sees half a report.
void writeDescriptorReport(const std::filesystem::path& path, std::span<char* const> argv);

}  // namespace kovira::app
