// Reading and writing the stored app path file. Neither operation throws or
// speaks to the user: a missing or unwritable file simply means "no path".
// The bundle's own file comes first; the user's settings folder stands in
// where the bundle cannot be written, for writing and then for reading.
#include "platform/stored_app_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "posix/file_descriptor.h"
#include "platform/line_trim.h"
#include "platform/platform.h"
#include "platform/user_settings_dir.h"

namespace kovira {

namespace {

// Far more than any path the chooser can give.
constexpr std::size_t kMaxStoredLine = 64 * 1024;

// Opened without blocking and used only when it is a regular file: a FIFO or
// a device planted under the name must not hold up the Start.
FileDescriptor openRegularFile(const std::filesystem::path& file, int flags) {
    FileDescriptor descriptor(::open(file.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644));
    struct stat status {};
    if (!descriptor.isValid() || ::fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return FileDescriptor();
    }
    return descriptor;
}

// The first line, trailing white space removed; none when the file is not
// there, not a regular file, unreadable or without a single byte.
std::optional<std::string> readFirstLine(const std::filesystem::path& file) {
    const FileDescriptor descriptor = openRegularFile(file, O_RDONLY);
    if (!descriptor.isValid()) {
        return std::nullopt;
    }
    std::string content;
    char buffer[4096];
    while (content.size() < kMaxStoredLine && content.find('\n') == std::string::npos) {
        const ssize_t got = ::read(descriptor.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    if (content.empty()) {
        return std::nullopt;
    }
    content.resize(std::min({content.find('\n'), content.size(), kMaxStoredLine}));
    trimTrailingSpace(content);
    return content;
}

// Replaces the file's content; false when any of it could not be written.
bool writeWholeFile(const std::filesystem::path& file, const std::string& bytes) {
    const FileDescriptor descriptor = openRegularFile(file, O_WRONLY | O_CREAT);
    if (!descriptor.isValid() || ::ftruncate(descriptor.get(), 0) != 0) {
        return false;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put = ::write(descriptor.get(), bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(put);
    }
    return true;
}

std::optional<std::filesystem::path> userStoredPathFile() {
    const std::optional<std::filesystem::path> folder = userSettingsDir();
    if (!folder) {
        return std::nullopt;
    }
    return *folder / kStoredPathFileName;
}

}  // namespace

std::filesystem::path Platform::readStoredAppPath() {
    try {
        const std::filesystem::path bundleFile = resourcesDir() / kStoredPathFileName;
        const std::optional<std::string> fromBundle = readFirstLine(bundleFile);
        // The file storeAppPath writes wins: where the bundle's file cannot be
        // written, a path chosen since then is only in the user's folder, and
        // the bundle's would send the user to the chooser in every new host process.
        if (fromBundle && !fromBundle->empty() && ::access(bundleFile.c_str(), W_OK) == 0) {
            return *fromBundle;
        }
        const std::optional<std::filesystem::path> userFile = userStoredPathFile();
        const std::optional<std::string> fromUser = userFile ? readFirstLine(*userFile) : std::nullopt;
        if (fromUser && !fromUser->empty()) {
            return *fromUser;
        }
        return fromBundle ? std::filesystem::path(*fromBundle) : std::filesystem::path();
    } catch (const std::exception&) {
        return {};
    }
}

void Platform::storeAppPath(const std::filesystem::path& bundlePath) {
    try {
        if (writeWholeFile(resourcesDir() / kStoredPathFileName, bundlePath.native())) {
            return;
        }
        const std::optional<std::filesystem::path> userFile = userStoredPathFile();
        if (!userFile) {
            return;
        }
        std::error_code ignored;
        std::filesystem::create_directories(userFile->parent_path(), ignored);
        writeWholeFile(*userFile, bundlePath.native());
    } catch (const std::exception&) {
        // Nothing is reported: a later host process finds the old content, or none.
    }
}

}  // namespace kovira
