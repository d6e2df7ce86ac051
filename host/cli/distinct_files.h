// INPUT, OUTPUT and the --record file must be three different files: writing
// one over another would leave descriptor text in place of the image, or the
// result in place of the input.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

namespace kovira::host {

struct RoleFile {
    std::string_view role;  // "INPUT", "OUTPUT", "--record"
    std::filesystem::path path;
    // An output replaces the name itself: a link there is its own file, not its target.
    bool replaced = false;
};

// Throws CliError "<role> and <role> are the same file: <path>" when two name
// the same path (after resolving the links that are followed) or the same
// device and inode.
void requireDistinctFiles(std::span<const RoleFile> files);

}  // namespace kovira::host
