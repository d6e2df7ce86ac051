#include "tests/platform/temp_bundle.h"

#include <plist/plist.h>

#include <memory>
#include <stdexcept>
#include <type_traits>

#include "kovira/build_config.h"
#include "tests/support/file_text.h"

namespace kovira::test {

std::string infoPlistWith(const std::string& key, const std::string& value) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n\t<key>" +
           key + "</key>\n\t<string>" + value + "</string>\n</dict>\n</plist>\n";
}

std::string binaryInfoPlistWith(const std::string& key, const std::string& value) {
    const std::unique_ptr<std::remove_pointer_t<plist_t>, decltype(&plist_free)> dict(plist_new_dict(), plist_free);
    plist_dict_set_item(dict.get(), key.c_str(), plist_new_string(value.c_str()));
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(dict.get(), &bytes, &length);
    if (bytes == nullptr) {
        throw std::runtime_error("libplist made no binary property list");
    }
    const std::unique_ptr<char, decltype(&plist_to_bin_free)> owned(bytes, plist_to_bin_free);
    return std::string(bytes, length);
}

BundleParts genuineApp() {
    BundleParts parts;
    parts.marker = std::string(kAppMarker, kAppMarkerLength);
    return parts;
}

std::filesystem::path makeAppBundle(const std::filesystem::path& parent, const std::string& name,
                                    BundleParts parts) {
    const std::filesystem::path bundle = parent / name;
    std::filesystem::create_directories(bundle / "Contents" / "Resources");
    if (parts.executable) {
        writeFile(bundle / "Contents" / "Info.plist", parts.binaryInfoPlist
                                                          ? binaryInfoPlistWith("CFBundleExecutable", *parts.executable)
                                                          : infoPlistWith("CFBundleExecutable", *parts.executable));
        const std::filesystem::path executable = bundle / "Contents" / "MacOS" / *parts.executable;
        writeFile(executable, "#!/bin/sh\nexit 0\n");
        std::filesystem::permissions(executable, std::filesystem::perms(0755));
    }
    if (parts.marker) {
        writeFile(bundle / "Contents" / "Resources" / "KOVIRA_APP", *parts.marker);
    }
    if (parts.versionText) {
        writeFile(bundle / "Contents" / "Resources" / "version.txt", *parts.versionText);
    }
    return bundle;
}

}  // namespace kovira::test
