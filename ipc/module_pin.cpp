// Keeps the binary that holds this code mapped until the process exits.
#include "ipc/module_pin.h"

#include <dlfcn.h>

#include "posix/module_path.h"

namespace kovira {

bool pinThisModule() noexcept {
    // By the loader's own name for it, which it matches as it stands: a path
    // made again from it would miss once the host has changed folder or the
    // file is gone, and the pin would silently fail.
    const std::string& name = thisModuleLoaderName();
    // The handle is never closed: that reference is the pin.
    return !name.empty() && dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace kovira
