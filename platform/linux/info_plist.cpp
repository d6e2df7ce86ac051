// One string of a bundle's Info.plist, read with libplist.
#include "platform/linux/info_plist.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "posix/eintr.h"
#include "posix/file_descriptor.h"

namespace kovira {

namespace {

struct PlistFree {
    void operator()(plist_t plist) const noexcept { plist_free(plist); }
};
using PlistNode = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// The whole file, when it is a regular one within the size limit.
std::optional<std::vector<char>> readBoundedFile(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO planted there must not hold the caller in open().
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uintmax_t>(status.st_size) > kMaxInfoPlistBytes) {
        return std::nullopt;
    }
    // One byte more than allowed shows a file that grew since fstat.
    std::vector<char> bytes(kMaxInfoPlistBytes + 1);
    std::size_t length = 0;
    for (;;) {
        const ssize_t count =
            retryOnEintr([&] { return ::read(file.get(), bytes.data() + length, bytes.size() - length); });
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        length += static_cast<std::size_t>(count);
        if (length > kMaxInfoPlistBytes) {
            return std::nullopt;
        }
    }
    bytes.resize(length);
    return bytes;
}

}  // namespace

std::optional<std::string> readInfoPlistString(const std::filesystem::path& plistFile, std::string_view key) {
    const std::optional<std::vector<char>> bytes = readBoundedFile(plistFile);
    if (!bytes || bytes->empty()) {
        return std::nullopt;
    }
    plist_t parsed = nullptr;
    plist_from_memory(bytes->data(), static_cast<std::uint32_t>(bytes->size()), &parsed);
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
