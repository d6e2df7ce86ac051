#include "posix/module_path.h"

#include <dlfcn.h>

#include <system_error>

namespace kovira {

std::optional<std::filesystem::path> thisModulePath() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&thisModulePath), &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0') {
        return std::nullopt;
    }
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(info.dli_fname, error);
    if (error) {
        return std::nullopt;
    }
    return path;
}

}  // namespace kovira
