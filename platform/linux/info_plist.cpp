// One string of a bundle's Info.plist, read with libplist.
#include "platform/linux/info_plist.h"

#include <plist/plist.h>

#include <cstdint>
#include <memory>
#include <type_traits>

#include "platform/linux/binary_plist_bounds.h"
#include "posix/regular_file.h"

namespace kovira {

namespace {

struct PlistFree {
    void operator()(plist_t plist) const noexcept { plist_free(plist); }
};
using PlistNode = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

}  // namespace

std::optional<std::string> readInfoPlistString(const std::filesystem::path& plistFile, std::string_view key) {
    const FileRead read = readRegularFile(plistFile, kMaxInfoPlistBytes);
    if (!read.ok() || read.bytes.empty()) {
        return std::nullopt;
    }
    // libplist expands a binary list without bound: it is checked first.
    if (looksLikeBinaryPlist(read.bytes) && !binaryPlistWithinBounds(read.bytes)) {
        return std::nullopt;
    }
    plist_t parsed = nullptr;
    plist_from_memory(read.bytes.data(), static_cast<std::uint32_t>(read.bytes.size()), &parsed);
    const PlistNode root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
        return std::nullopt;
    }
    const plist_t value = plist_dict_get_item(root.get(), std::string(key).c_str());
    if (value == nullptr || plist_get_node_type(value) != PLIST_STRING) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(value, &length);
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace kovira
