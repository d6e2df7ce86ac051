// The text form of a scripting descriptor: one item a line, "key type value".
#include "host/cli/descriptor_file.h"

#include <optional>

#include "host/cli/cli_error.h"
#include "host/cli/shown_text.h"
#include "host/cli/whole_file.h"
#include "hostapi/four_char_code_text.h"

namespace kovira::host {
namespace {

constexpr std::string_view kExpected =
    "expected key, type and value as four-character codes separated by single spaces, "
    "as in \"styL KvSt KVRn\"";

bool isPrintable(char c) { return c >= 0x20 && c <= 0x7E; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A code that starts at the front of text; the text is advanced past it.
std::optional<std::uint32_t> takeCode(std::string_view& text) {
    if (text.size() >= 10 && text.starts_with("0x") && (text.size() == 10 || text[10] == ' ')) {
        std::uint32_t code = 0;
        bool hex = true;
        for (char c : text.substr(2, 8)) {
            const int digit = hexDigit(c);
            if (digit < 0) hex = false;
            code = (code << 4) | static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
        }
        if (hex) {
            text.remove_prefix(10);
            return code;
        }
    }
    if (text.size() < 4) return std::nullopt;
    std::uint32_t code = 0;
    for (char c : text.substr(0, 4)) {
        if (!isPrintable(c)) return std::nullopt;
        code = (code << 8) | static_cast<unsigned char>(c);
    }
    text.remove_prefix(4);
    return code;
}

std::optional<DescriptorItem> parseItem(std::string_view line) {
    DescriptorItem item{};
    std::uint32_t* fields[] = {&item.key, &item.type, &item.value};
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            if (!line.starts_with(' ')) return std::nullopt;
            line.remove_prefix(1);
        }
        const auto code = takeCode(line);
        if (!code) return std::nullopt;
        *fields[i] = *code;
    }
    if (!line.empty()) return std::nullopt;
    return item;
}

}  // namespace

Descriptor parseDescriptorText(std::string_view text) {
    Descriptor descriptor;
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.starts_with('#')) continue;
        const auto item = parseItem(line);
        if (!item) {
            throw CliError("line " + std::to_string(lineNumber) + ": " + std::string(kExpected) + ", not " +
                           shownText(line));
        }
        descriptor.push_back(*item);
    }
    return descriptor;
}

std::string formatCode(std::uint32_t code) { return fourCharCodeText(code); }

std::string formatDescriptorText(const Descriptor& descriptor) {
    std::string text;
    for (const DescriptorItem& item : descriptor) {
        text += formatCode(item.key) + " " + formatCode(item.type) + " " + formatCode(item.value) + "\n";
    }
    return text;
}

Descriptor readDescriptorFile(const std::filesystem::path& path) {
    const std::string text = readWholeTextFile(path, "descriptor file", kMaxDescriptorFileBytes);
    try {
        return parseDescriptorText(text);
    } catch (const CliError& error) {
        throw CliError("descriptor file " + path.string() + ", " + error.what());
    }
}

void writeDescriptorFile(const std::filesystem::path& path, const Descriptor& descriptor) {
    const std::string text = formatDescriptorText(descriptor);
    writeWholeFile(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                   "descriptor file");
}

}  // namespace kovira::host
