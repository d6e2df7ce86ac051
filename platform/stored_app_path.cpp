// Reading and writing the stored app path file. Neither operation throws or
// speaks to the user: a missing, unusable or unwritable file simply means "no path".
#include "platform/stored_app_path.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

#include "platform/line_trim.h"
#include "platform/platform.h"
#include "platform/user_settings_dir.h"
#include "posix/file_replacement.h"
#include "posix/regular_file.h"

namespace kovira {

namespace {

// The first line, trailing white space removed; none when the file is not
// there, not a regular file, too large, unreadable or without a single byte.
std::optional<std::string> readFirstLine(const std::filesystem::path& file) {
    FileRead read = readRegularFile(file, kMaxStoredPathFileBytes);
    if (!read.ok() || read.bytes.empty()) {
        return std::nullopt;
    }
    std::string line = std::move(read.bytes);
    line.resize(std::min(line.find('\n'), line.size()));
    trimTrailingSpace(line);
    return line;
}

bool hasPath(const std::optional<std::string>& line) {
    return line && !line->empty();
}

// Replaced by rename: a link at the name is replaced, never written through.
bool writeWholeFile(const std::filesystem::path& file, const std::string& bytes) {
    return replaceFile(file, bytes) == 0;
}

std::optional<std::filesystem::path> userStoredPathFile() {
    const std::optional<std::filesystem::path> folder = userSettingsDir();
    if (!folder) {
        return std::nullopt;
    }
    return *folder / kStoredPathFileName;
}

bool writeUserFile(const std::string& bytes) {
    const std::optional<std::filesystem::path> userFile = userStoredPathFile();
    if (!userFile) {
        return false;
    }
    std::error_code ignored;
    std::filesystem::create_directories(userFile->parent_path(), ignored);
    return writeWholeFile(*userFile, bytes);
}

std::optional<std::string> readUserFile() {
    const std::optional<std::filesystem::path> userFile = userStoredPathFile();
    return userFile ? readFirstLine(*userFile) : std::nullopt;
}

// Whether storeAppPath can put a file into this folder.
bool canReplaceIn(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

StoredPathPlace defaultStoredPathPlace() {
#if defined(__APPLE__)
    return StoredPathPlace::userFolder;
#else
    return StoredPathPlace::bundleFirst;
#endif
}

std::filesystem::path readStoredAppPathFrom(StoredPathPlace place,
                                            const std::function<std::filesystem::path()>& resources) {
    try {
        if (place == StoredPathPlace::userFolder) {
            if (const std::optional<std::string> fromUser = readUserFile(); hasPath(fromUser)) {
                return *fromUser;
            }
            const std::optional<std::string> fromBundle = readFirstLine(resources() / kStoredPathFileName);
            return fromBundle ? std::filesystem::path(*fromBundle) : std::filesystem::path();
        }
        const std::filesystem::path bundleFile = resources() / kStoredPathFileName;
        const std::optional<std::string> fromBundle = readFirstLine(bundleFile);
        // The file storeAppPath writes wins: where the bundle cannot be
        // written, a path chosen since then is only in the user's folder, and
        // the bundle's would send the user to the chooser in every new host process.
        if (hasPath(fromBundle) && canReplaceIn(bundleFile)) {
            return *fromBundle;
        }
        if (const std::optional<std::string> fromUser = readUserFile(); hasPath(fromUser)) {
            return *fromUser;
        }
        return fromBundle ? std::filesystem::path(*fromBundle) : std::filesystem::path();
    } catch (const std::exception&) {
        return {};
    }
}

std::filesystem::path storedAppPathFile(StoredPathPlace place, const std::filesystem::path& resources) {
    const std::filesystem::path bundleFile = resources / kStoredPathFileName;
    if (place == StoredPathPlace::bundleFirst && canReplaceIn(bundleFile)) {
        return bundleFile;
    }
    return userStoredPathFile().value_or(bundleFile);
}

StoredPathPlace Platform::storedPathPlace() const {
    return defaultStoredPathPlace();
}

std::filesystem::path Platform::readStoredAppPath() {
    return readStoredAppPathFrom(storedPathPlace(), [this] { return resourcesDir(); });
}

void Platform::storeAppPath(const std::filesystem::path& bundlePath) {
    try {
        if (storedPathPlace() == StoredPathPlace::userFolder) {
            writeUserFile(bundlePath.native());
            return;
        }
        if (!writeWholeFile(resourcesDir() / kStoredPathFileName, bundlePath.native())) {
            writeUserFile(bundlePath.native());
        }
    } catch (const std::exception&) {
        // Nothing is reported: a later host process finds the old content, or none.
    }
}

}  // namespace kovira
