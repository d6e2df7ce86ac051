#include "host/cli/png_metadata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "posix/eintr.h"
#include "posix/file_descriptor.h"

namespace kovira::host {
namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
// What the decoder and libvips keep for each chunk besides its bytes: a
// million tiny text chunks cost far more than their few megabytes.
constexpr std::uint64_t kChunkOverheadBytes = 256;

// Reads exactly `size` bytes; false at the end of the file or on an error.
bool readExactly(int fd, void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t count = retryOnEintr([&] { return ::read(fd, bytes, size); });
        if (count <= 0) return false;
        bytes += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

std::uint32_t bigEndian(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

class Inflater {
public:
    Inflater() { ready_ = ::inflateInit(&stream_) == Z_OK; }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() {
        if (ready_) ::inflateEnd(&stream_);
    }

    // Inflates the bytes, adding what they expand to into `total`; stops once total passes limit.
    void feed(const unsigned char* bytes, std::size_t size, std::uint64_t& total, std::uint64_t limit) {
        if (!ready_ || ended_) return;
        stream_.next_in = const_cast<unsigned char*>(bytes);
        stream_.avail_in = static_cast<uInt>(size);
        while (stream_.avail_in > 0 && total <= limit) {
            stream_.next_out = output_.data();
            stream_.avail_out = static_cast<uInt>(output_.size());
            const int status = ::inflate(&stream_, Z_NO_FLUSH);
            total += output_.size() - stream_.avail_out;
            if (status != Z_OK) {
                ended_ = true;
                return;
            }
        }
    }

private:
    z_stream stream_{};
    std::array<unsigned char, 1 << 16> output_{};
    bool ready_ = false;
    bool ended_ = false;
};

// The fields before the part that may be compressed: N a text ended by a zero
// byte, B one byte. Empty for chunks stored as they are.
std::string_view fieldsBeforeCompressed(std::string_view type) {
    if (type == "zTXt" || type == "iCCP") return "NB";  // name, method
    if (type == "iTXt") return "NBBNN";                 // keyword, flag, method, language, translation
    return {};
}

// Counts one ancillary chunk of `length` bytes whose data the descriptor is at;
// the CRC after it is left for the caller. False when the file ends first.
bool countChunk(int fd, std::string_view type, std::uint32_t length, std::uint64_t& total, std::uint64_t limit) {
    const std::string_view fields = fieldsBeforeCompressed(type);
    if (fields.empty()) {
        total += length;
        return ::lseek(fd, static_cast<off_t>(length), SEEK_CUR) >= 0;
    }
    Inflater inflater;
    std::size_t field = 0;
    bool compressed = true;
    std::array<unsigned char, 1 << 16> block{};
    std::uint32_t left = length;
    while (left > 0 && total <= limit) {
        const std::size_t size = std::min<std::size_t>(left, block.size());
        if (!readExactly(fd, block.data(), size)) return false;
        left -= static_cast<std::uint32_t>(size);
        std::size_t at = 0;
        for (; field < fields.size() && at < size; ++at) {
            const unsigned char byte = block[at];
            total += 1;
            if (fields[field] == 'B') {
                // iTXt's flag: 0 stores the text as it is.
                if (type == "iTXt" && field == 1 && byte == 0) compressed = false;
                ++field;
            } else if (byte == 0) {
                ++field;
            }
        }
        if (field < fields.size()) continue;
        if (compressed) {
            inflater.feed(block.data() + at, size - at, total, limit);
        } else {
            total += size - at;
        }
    }
    return left == 0 || ::lseek(fd, static_cast<off_t>(left), SEEK_CUR) >= 0;
}

}  // namespace

std::uint64_t pngMetadataBytes(const std::filesystem::path& path, std::uint64_t limit) {
    const FileDescriptor file(retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
    struct stat status {};
    if (!file.isValid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    unsigned char signature[8];
    if (!readExactly(file.get(), signature, sizeof signature) ||
        std::memcmp(signature, kSignature.data(), kSignature.size()) != 0) {
        return 0;
    }
    std::uint64_t total = 0;
    unsigned char header[8];
    while (total <= limit && readExactly(file.get(), header, sizeof header)) {
        const std::uint32_t length = bigEndian(header);
        const std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
        if (type == "IEND") break;
        // Ancillary chunks have a lower-case first letter; the pixels and the palette are counted elsewhere.
        const bool ancillary = (header[4] & 0x20) != 0;
        if (ancillary) total += kChunkOverheadBytes;
        const bool counted = ancillary ? countChunk(file.get(), type, length, total, limit)
                                       : ::lseek(file.get(), static_cast<off_t>(length), SEEK_CUR) >= 0;
        if (!counted || ::lseek(file.get(), 4, SEEK_CUR) < 0) break;
    }
    return total;
}

}  // namespace kovira::host
