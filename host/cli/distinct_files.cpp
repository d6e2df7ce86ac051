#include "host/cli/distinct_files.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "host/cli/cli_error.h"

namespace kovira::host {
namespace {

struct Identity {
    std::filesystem::path resolved;
    std::optional<std::pair<dev_t, ino_t>> inode;
};

std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return path.lexically_normal();
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : canonical;
}

Identity identityOf(const RoleFile& file) {
    Identity identity;
    const std::filesystem::path absolute = std::filesystem::absolute(file.path).lexically_normal();
    identity.resolved = file.replaced && absolute.has_filename()
                            ? resolved(absolute.parent_path()) / absolute.filename()
                            : resolved(absolute);
    struct stat status {};
    const int found = file.replaced ? ::lstat(file.path.c_str(), &status) : ::stat(file.path.c_str(), &status);
    if (found == 0) identity.inode = std::make_pair(status.st_dev, status.st_ino);
    return identity;
}

}  // namespace

void requireDistinctFiles(std::span<const RoleFile> files) {
    std::vector<Identity> identities;
    for (const RoleFile& file : files) identities.push_back(identityOf(file));
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (std::size_t j = i + 1; j < files.size(); ++j) {
            const bool samePath = identities[i].resolved == identities[j].resolved;
            const bool sameInode = identities[i].inode && identities[i].inode == identities[j].inode;
            if (samePath || sameInode) {
                throw CliError(std::string(files[i].role) + " and " + std::string(files[j].role) +
                               " are the same file: " + files[j].path.string());
            }
        }
    }
}

}  // namespace kovira::host
