// readPlistString over arbitrary Info.plist text, for the key the bundle check
// asks for and for keys taken from the input itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/info_plist_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)kovira::readPlistString(text, "CFBundleExecutable");
    // A first line of the input names a second key, so that any key is reachable.
    const std::size_t lineEnd = text.find('\n');
    if (lineEnd != std::string_view::npos) {
        (void)kovira::readPlistString(text.substr(lineEnd + 1), text.substr(0, lineEnd));
    }
    return 0;
}
