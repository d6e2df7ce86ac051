#include "tests/support/child_report.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <optional>

#include "tests/support/reap_with_group.h"

namespace kovira::test {

#if defined(__linux__)
std::string runInChild(const std::function<std::string()>& body) {
    int report[2];
    if (pipe(report) != 0) {
        return "pipe failed";
    }
    // Not for what the body starts: an app left running would hold the report open.
    fcntl(report[0], F_SETFD, FD_CLOEXEC);
    fcntl(report[1], F_SETFD, FD_CLOEXEC);
    const pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return "fork failed";
    }
    if (child == 0) {
        close(report[0]);
        std::string text;
        try {
            text = body();
        } catch (const std::exception& error) {
            text = std::string("threw ") + error.what();
        }
        [[maybe_unused]] const ssize_t written = write(report[1], text.data(), text.size());
        _exit(0);
    }
    close(report[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    close(report[0]);
    // A body that made a session of its own (a controlling terminal) leads its
    // process group: whatever it left there, an app it gave up on when its
    // watchdog ended it among them, ends with it instead of holding the
    // test's output open.
    const std::optional<int> status = reapWithItsGroup(child);
    if (!status) {
        return "not reaped";
    }
    if (!(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) {
        return "exit " + std::to_string(*status);
    }
    return text;
}
#endif

}  // namespace kovira::test
