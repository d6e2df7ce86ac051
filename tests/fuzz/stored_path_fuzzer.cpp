// The stored app path file as the platform reads it, from a real file with
// arbitrary content: no exception escapes, and the path is a trimmed first line.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/linux/linux_platform.h"
#include "platform/stored_app_path.h"
#include "tests/support/temporary_directory.h"

namespace {

class FixedResourcesPlatform : public kovira::LinuxPlatform {
public:
    explicit FixedResourcesPlatform(std::filesystem::path resources) : resources_(std::move(resources)) {}
    std::filesystem::path resourcesDir() override { return resources_; }

private:
    std::filesystem::path resources_;
};

// The scratch resources directory, on tmpfs when there is one: the file is
// rewritten for every input.
std::filesystem::path scratchParent() {
    return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kovira::test::TemporaryDirectory scratch(scratchParent());
    static FixedResourcesPlatform platform(scratch.path());
    const std::filesystem::path& resources = scratch.path();
    {
        std::ofstream file(resources / kovira::kStoredPathFileName, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string path = platform.readStoredAppPath().native();

    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const std::string_view firstLine = content.substr(0, content.find('\n'));
    const bool isPrefix = firstLine.substr(0, path.size()) == path;
    const bool trimmedOnlySpace =
        firstLine.substr(path.size()).find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
    const bool endsInSpace = !path.empty() && std::string_view(" \t\n\v\f\r").find(path.back()) != std::string_view::npos;
    if (!isPrefix || !trimmedOnlySpace || endsInSpace) {
        std::abort();
    }
    return 0;
}
