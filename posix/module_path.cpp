#include "posix/module_path.h"

#include <dlfcn.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#include <stdint.h>
#else
#include <link.h>
#endif

#include <system_error>

namespace kovira {

namespace {

struct LoadedModule {
    std::string loaderName;
    std::optional<std::filesystem::path> path;
};

const void* anAddressInThisModule() noexcept {
    return reinterpret_cast<const void*>(&thisModulePath);
}

// What the loader recorded; "" for the main program, or when it cannot say.
std::string loaderNameOfThisModule(Dl_info& info) {
#if defined(__APPLE__)
    if (::dladdr(anAddressInThisModule(), &info) == 0) {
        return {};
    }
    // Image 0 is the main program.
    for (uint32_t image = 1, count = _dyld_image_count(); image < count; ++image) {
        if (_dyld_get_image_header(image) == info.dli_fbase) {
            const char* name = _dyld_get_image_name(image);
            return name != nullptr ? name : "";
        }
    }
    return {};
#else
    link_map* map = nullptr;
    if (::dladdr1(anAddressInThisModule(), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr || map->l_name == nullptr) {
        return {};
    }
    return map->l_name;
#endif
}

LoadedModule recordThisModule() {
    LoadedModule module;
    try {
        Dl_info info{};
        module.loaderName = loaderNameOfThisModule(info);
        const char* file = !module.loaderName.empty() ? module.loaderName.c_str() : info.dli_fname;
        if (file == nullptr || file[0] == '\0') {
            return module;
        }
        std::error_code error;
        std::filesystem::path path = std::filesystem::absolute(file, error);
        if (!error) {
            module.path = std::move(path);
        }
    } catch (...) {
        // Out of memory while loading: the module then knows no path, as when the loader cannot say.
    }
    return module;
}

const LoadedModule& thisModule() {
    static const LoadedModule module = recordThisModule();
    return module;
}

// While the module is being loaded: a relative name is relative to the folder the host loaded it from.
[[maybe_unused]] const bool gRecordedAtLoad = (thisModule(), true);

}  // namespace

std::optional<std::filesystem::path> thisModulePath() {
    return thisModule().path;
}

const std::string& thisModuleLoaderName() noexcept {
    return thisModule().loaderName;
}

}  // namespace kovira
