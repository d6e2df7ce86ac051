// Whole files as text: the inputs a test lays out and the outputs it reads back.
#include "tests/support/file_text.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kovira::test {

void writeFile(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Flushed here, so a failure shows now and not at the close.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::optional<std::string> readFileIfPresent(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // Through the stream buffer, which reads a directory as empty instead of throwing.
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string readFile(const std::filesystem::path& path) {
    return readFileIfPresent(path).value_or(std::string());
}

}  // namespace kovira::test
