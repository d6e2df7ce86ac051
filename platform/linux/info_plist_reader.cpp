// A small pull reader for XML property lists. It reads only as far as the
// wanted entry, never recurses (nesting depth is just a counter), and treats
// anything it does not understand as "no value": the file is outside input.
#include "platform/linux/info_plist_reader.h"

#include <algorithm>
#include <cstdint>

namespace kovira {

namespace {

bool isXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isBlank(std::string_view text) {
    for (const char c : text) {
        if (!isXmlSpace(c)) {
            return false;
        }
    }
    return true;
}

void appendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// "&#65;", "&#x41;" → the code point; none when malformed or not a character.
std::optional<std::uint32_t> characterReference(std::string_view digits) {
    int base = 10;
    if (!digits.empty() && digits[0] == 'x') {
        base = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : digits) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * static_cast<std::uint32_t>(base) + digit;
    }
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    return value;
}

// Character data with its entity and character references replaced.
bool appendDecoded(std::string& out, std::string_view text) {
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        out.append(text.substr(0, amp));
        if (amp == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(amp + 1);
        const std::size_t semicolon = text.find(';');
        if (semicolon == std::string_view::npos) {
            return false;
        }
        const std::string_view name = text.substr(0, semicolon);
        text.remove_prefix(semicolon + 1);
        if (name == "lt") {
            out += '<';
        } else if (name == "gt") {
            out += '>';
        } else if (name == "amp") {
            out += '&';
        } else if (name == "quot") {
            out += '"';
        } else if (name == "apos") {
            out += '\'';
        } else if (!name.empty() && name[0] == '#') {
            const auto codePoint = characterReference(name.substr(1));
            if (!codePoint) {
                return false;
            }
            appendUtf8(out, *codePoint);
        } else {
            return false;
        }
    }
    return true;
}

enum class TokenKind { Open, Close, SelfClosed, Text, End, Error };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string_view name;  // element name of Open, Close and SelfClosed
    std::string text;       // decoded character data of Text
};

class PlistScanner {
public:
    explicit PlistScanner(std::string_view text) : text_(text) {}

    // The next element tag or run of character data; declarations,
    // processing instructions and comments are passed over.
    Token next() {
        for (;;) {
            if (at_ >= text_.size()) {
                return {TokenKind::End, {}, {}};
            }
            const std::string_view rest = text_.substr(at_);
            if (rest[0] != '<') {
                const std::size_t length = std::min(rest.find('<'), rest.size());
                at_ += length;
                Token token{TokenKind::Text, {}, {}};
                if (!appendDecoded(token.text, rest.substr(0, length))) {
                    return error();
                }
                return token;
            }
            if (rest.starts_with("<?")) {
                if (!skipPast("?>")) {
                    return error();
                }
            } else if (rest.starts_with("<!--")) {
                if (!skipPast("-->")) {
                    return error();
                }
            } else if (rest.starts_with("<![CDATA[")) {
                const std::size_t end = rest.find("]]>");
                if (end == std::string_view::npos) {
                    return error();
                }
                at_ += end + 3;
                return {TokenKind::Text, {}, std::string(rest.substr(9, end - 9))};
            } else if (rest.starts_with("<!")) {
                if (!skipDeclaration()) {
                    return error();
                }
            } else {
                return tag();
            }
        }
    }

private:
    Token error() {
        at_ = text_.size();
        return {TokenKind::Error, {}, {}};
    }

    bool skipPast(std::string_view terminator) {
        const std::size_t end = text_.find(terminator, at_);
        if (end == std::string_view::npos) {
            return false;
        }
        at_ = end + terminator.size();
        return true;
    }

    // <!DOCTYPE ...> with an optional internal subset in brackets.
    bool skipDeclaration() {
        int brackets = 0;
        char quote = 0;
        for (std::size_t i = at_ + 2; i < text_.size(); ++i) {
            const char c = text_[i];
            if (quote != 0) {
                quote = c == quote ? 0 : quote;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                --brackets;
            } else if (c == '>' && brackets <= 0) {
                at_ = i + 1;
                return true;
            }
        }
        return false;
    }

    Token tag() {
        const bool closing = at_ + 1 < text_.size() && text_[at_ + 1] == '/';
        std::size_t i = at_ + (closing ? 2 : 1);
        const std::size_t nameStart = i;
        while (i < text_.size() && !isXmlSpace(text_[i]) && text_[i] != '/' && text_[i] != '>') {
            ++i;
        }
        const std::string_view name = text_.substr(nameStart, i - nameStart);
        if (name.empty()) {
            return error();
        }
        // Attributes are passed over; quoted values may hold '>'.
        char quote = 0;
        bool lastWasSlash = false;
        for (; i < text_.size(); ++i) {
            const char c = text_[i];
            if (quote != 0) {
                quote = c == quote ? 0 : quote;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            } else if (!isXmlSpace(c)) {
                lastWasSlash = c == '/';
            }
        }
        if (i >= text_.size() || (closing && lastWasSlash)) {
            return error();
        }
        at_ = i + 1;
        const TokenKind kind = closing ? TokenKind::Close : lastWasSlash ? TokenKind::SelfClosed : TokenKind::Open;
        return {kind, name, {}};
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// The next token that is not white space between elements.
Token nextMarkup(PlistScanner& scanner) {
    for (;;) {
        Token token = scanner.next();
        if (token.kind != TokenKind::Text || !isBlank(token.text)) {
            return token;
        }
    }
}

// Character data up to the close tag of `element`, whose open tag was just read.
std::optional<std::string> elementText(PlistScanner& scanner, std::string_view element) {
    std::string text;
    for (;;) {
        Token token = scanner.next();
        if (token.kind == TokenKind::Text) {
            text += token.text;
        } else if (token.kind == TokenKind::Close && token.name == element) {
            return text;
        } else {
            return std::nullopt;
        }
    }
}

// Passes over one value whose first tag was just read.
bool skipValue(PlistScanner& scanner, const Token& first) {
    if (first.kind == TokenKind::SelfClosed) {
        return true;
    }
    if (first.kind != TokenKind::Open) {
        return false;
    }
    std::size_t depth = 1;
    while (depth > 0) {
        const Token token = scanner.next();
        if (token.kind == TokenKind::Open) {
            ++depth;
        } else if (token.kind == TokenKind::Close) {
            --depth;
        } else if (token.kind == TokenKind::End || token.kind == TokenKind::Error) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> readPlistString(std::string_view plistText, std::string_view key) {
    PlistScanner scanner(plistText);
    Token token = nextMarkup(scanner);
    if (token.kind == TokenKind::Open && token.name == "plist") {
        token = nextMarkup(scanner);
    }
    if (token.kind != TokenKind::Open || token.name != "dict") {
        return std::nullopt;
    }
    for (;;) {
        token = nextMarkup(scanner);
        std::optional<std::string> entryKey;
        if (token.kind == TokenKind::Open && token.name == "key") {
            entryKey = elementText(scanner, "key");
        } else if (token.kind == TokenKind::SelfClosed && token.name == "key") {
            entryKey = std::string();
        }
        if (!entryKey) {
            // The end of the dictionary, or something that is not a property list.
            return std::nullopt;
        }
        const Token value = nextMarkup(scanner);
        if (*entryKey == key) {
            if (value.kind == TokenKind::Open && value.name == "string") {
                return elementText(scanner, "string");
            }
            if (value.kind == TokenKind::SelfClosed && value.name == "string") {
                return std::string();
            }
            return std::nullopt;
        }
        if (!skipValue(scanner, value)) {
            return std::nullopt;
        }
    }
}

}  // namespace kovira
