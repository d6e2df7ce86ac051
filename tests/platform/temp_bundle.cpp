#include "tests/platform/temp_bundle.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "kovira/build_config.h"

namespace kovira::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kovira-plat-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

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
