// One kovira-host run: checks everything it was given, builds the document,
// drives the plug-in through the simulated host and writes what came out.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>

#include "host/cli/command_line.h"

namespace kovira::host {

// Exit statuses of kovira-host.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitCancelled = 1;
inline constexpr int kExitFailed = 2;
inline constexpr int kExitOwnError = 3;

// The largest --icc file read; real profiles are far smaller.
inline constexpr std::size_t kMaxIccProfileBytes = 16 << 20;

int exitStatusForResult(int result);

// The bundle used without --plugin: KoviraPlugin.plugin beside the executable.
std::filesystem::path defaultPluginBundle(const std::filesystem::path& executable);

// Prints "result: N" on out and diagnostics on err; returns the exit status.
// Throws CliError for kovira-host's own errors, before anything is written.
int runFilterHost(const CommandLine& commandLine, const std::filesystem::path& executable, std::ostream& out,
                  std::ostream& err);

}  // namespace kovira::host
