// What the supervision tests share: the limits they wait within, and the test
// app watched from outside by the pid its script's "pid {pid}" action writes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kovira::test {

// Far below what a stuck Start would take, far above a loaded sanitizer build.
inline constexpr std::chrono::seconds kHangLimit{15};
inline constexpr std::chrono::seconds kHandshakeLimit{20};
// What the test app's "read-tty" asks on the terminal before it reads.
inline constexpr char kAppQuestion[] = "KoviraTestApp asks: ";

// The app writes its pid file as its first action; this waits up to kHandshakeLimit for it.
std::optional<pid_t> awaitPid(const std::filesystem::path& file);
// The process's state letter ('T' stopped, 'Z' ended and not yet collected); '?' when it is gone.
char processState(pid_t pid);
// The script with "{pid}" as `pidFile` and "{line}" as line.txt beside it.
std::vector<std::string> scriptWith(const std::vector<std::string>& actions, const std::filesystem::path& pidFile);

}  // namespace kovira::test
