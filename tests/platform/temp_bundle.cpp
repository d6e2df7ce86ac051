#include "tests/platform/temp_bundle.h"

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

BundleSpec genuineApp() {
    BundleSpec spec;
    spec.marker = std::string(kAppMarker, kAppMarkerLength);
    return spec;
}

std::filesystem::path makeAppBundle(const std::filesystem::path& parent, const std::string& name,
                                    BundleSpec spec) {
    const std::filesystem::path bundle = parent / name;
    std::filesystem::create_directories(bundle / "Contents" / "Resources");
    if (spec.executable) {
        writeFile(bundle / "Contents" / "Info.plist", infoPlistWith("CFBundleExecutable", *spec.executable));
        const std::filesystem::path executable = bundle / "Contents" / "MacOS" / *spec.executable;
        writeFile(executable, "#!/bin/sh\nexit 0\n");
        std::filesystem::permissions(executable, std::filesystem::perms(0755));
    }
    if (spec.marker) {
        writeFile(bundle / "Contents" / "Resources" / "KOVIRA_APP", *spec.marker);
    }
    if (spec.versionText) {
        writeFile(bundle / "Contents" / "Resources" / "version.txt", *spec.versionText);
    }
    return bundle;
}

}  // namespace kovira::test
