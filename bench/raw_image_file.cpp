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

    void writeAll(const std::uint8_t* bytes, std::size_t count) const {
        while (count > 0) {
            const ssize_t written = ::write(descriptor_, bytes, count);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                throw std::runtime_error("write failed");
            }
            bytes += written;
            count -= static_cast<std::size_t>(written);
        }
    }

    void readAll(std::uint8_t* bytes, std::size_t count) const {
        while (count > 0) {
            const ssize_t got = ::read(descriptor_, bytes, count);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                throw std::runtime_error("short read");
            }
            bytes += got;
            count -= static_cast<std::size_t>(got);
        }
    }

private:
    int descriptor_;
};

std::string header(int width, int height) {
    return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
}

// The header is short and fixed in form; read it byte by byte up to its third line end.
void readHeader(const OpenFile& file, int& width, int& height) {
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

void writeRawImage(const std::filesystem::path& path, int width, int height,
                   std::span<const std::uint8_t> pixels) {
    const OpenFile file(path, O_WRONLY | O_CREAT | O_TRUNC);
    const std::string head = header(width, height);
    file.writeAll(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
    file.writeAll(pixels.data(), pixels.size());
}

void readRawImage(const std::filesystem::path& path, std::span<std::uint8_t> pixels) {
    const OpenFile file(path, O_RDONLY);
    int width = 0;
    int height = 0;
    readHeader(file, width, height);
    if (static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 != pixels.size()) {
        throw std::runtime_error("raw image has another size");
    }
    file.readAll(pixels.data(), pixels.size());
}

std::vector<std::uint8_t> readRawImage(const std::filesystem::path& path, int& width, int& height) {
    const OpenFile file(path, O_RDONLY);
    readHeader(file, width, height);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    file.readAll(pixels.data(), pixels.size());
    return pixels;
}

}  // namespace kovira::bench
