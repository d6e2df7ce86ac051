// Keeps the binary that holds this code mapped until the process exits.
#include "ipc/module_pin.h"

#include <dlfcn.h>

namespace kovira {

bool pinThisModule() noexcept {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&pinThisModule), &info) == 0 || info.dli_fname == nullptr) {
        return false;
    }
    // The handle is never closed: that reference is the pin.
    return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace kovira
