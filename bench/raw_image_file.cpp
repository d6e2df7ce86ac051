// Binary PPM through plain read and write calls: what an uncompressed file
// bridge costs without any encoder in the way.
#include "bench/raw_image_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace kovira::bench {

namespace {

// Repeats `move` (pread or pwrite) until every byte has gone.
template <typename Byte, typename Move>
void untilAllMoved(std::span<Byte> bytes, std::uint64_t offset, const char* failure, Move move) {
    while (!bytes.empty()) {
        const ssize_t moved = move(bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved <= 0) {
            throw std::runtime_error(failure);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(moved));
        offset += static_cast<std::uint64_t>(moved);
    }
}

class OpenFile {
public:
    OpenFile(const std::filesystem::path& path, int flags) : descriptor_(::open(path.c_str(), flags | O_CLOEXEC, 0600)) {
        if (descriptor_ < 0) {
            throw std::runtime_error("cannot open " + path.string());
        }
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() { ::close(descriptor_); }

    void writeAll(const std::uint8_t* bytes, std::size_t count) {
        writeAllAt(descriptor_, {bytes, count}, offset_);
        offset_ += count;
    }

    void readAll(std::uint8_t* bytes, std::size_t count) {
        readAllAt(descriptor_, {bytes, count}, offset_);
        offset_ += count;
    }

private:
    int descriptor_;
    std::uint64_t offset_ = 0;
};

std::string header(int width, int height) {
    return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
}

// The header is short and fixed in form; read it byte by byte up to its third line end.
void readHeader(OpenFile& file, int& width, int& height) {
    std::string text;
    int lineEnds = 0;
    while (lineEnds < 3) {
        std::uint8_t byte = 0;
        file.readAll(&byte, 1);
        text.push_back(static_cast<char>(byte));
        if (byte == '\n') {
            ++lineEnds;
        }
        if (text.size() > 64) {
            throw std::runtime_error("not a raw image");
        }
    }
    if (std::sscanf(text.c_str(), "P6\n%d %d\n255\n", &width, &height) != 2 || width < 0 || height < 0) {
        throw std::runtime_error("not a raw image");
    }
}

}  // namespace

void writeAllAt(int descriptor, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    untilAllMoved(bytes, offset, "write failed", [descriptor](const std::uint8_t* data, std::size_t count, off_t at) {
        return ::pwrite(descriptor, data, count, at);
    });
}

void readAllAt(int descriptor, std::span<std::uint8_t> bytes, std::uint64_t offset) {
    untilAllMoved(bytes, offset, "short read", [descriptor](std::uint8_t* data, std::size_t count, off_t at) {
        return ::pread(descriptor, data, count, at);
    });
}

void writeRawImage(const std::filesystem::path& path, int width, int height,
                   std::span<const std::uint8_t> pixels) {
    OpenFile file(path, O_WRONLY | O_CREAT | O_TRUNC);
    const std::string head = header(width, height);
    file.writeAll(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
    file.writeAll(pixels.data(), pixels.size());
}

void readRawImage(const std::filesystem::path& path, std::span<std::uint8_t> pixels) {
    OpenFile file(path, O_RDONLY);
    int width = 0;
    int height = 0;
    readHeader(file, width, height);
    if (static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 != pixels.size()) {
        throw std::runtime_error("raw image has another size");
    }
    file.readAll(pixels.data(), pixels.size());
}

std::vector<std::uint8_t> readRawImage(const std::filesystem::path& path, int& width, int& height) {
    OpenFile file(path, O_RDONLY);
    readHeader(file, width, height);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    file.readAll(pixels.data(), pixels.size());
    return pixels;
}

}  // namespace kovira::bench
