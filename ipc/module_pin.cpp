// Keeps the binary that holds this code mapped until the process exits.
#include "ipc/module_pin.h"

#include <dlfcn.h>

#include "posix/module_path.h"

namespace kovira {

bool pinThisModule() noexcept {
    try {
        const std::optional<std::filesystem::path> module = thisModulePath();
        // The handle is never closed: that reference is the pin.
        return module && dlopen(module->c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    } catch (...) {
        return false;
    }
}

}  // namespace kovira
