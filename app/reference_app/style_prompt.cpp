// Asks the user for the retouch style on /dev/tty.
#include "app/reference_app/style_prompt.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "posix/eintr.h"
#include "posix/file_descriptor.h"
#include "protocol/app_style.h"

namespace kovira::app {
namespace {

constexpr std::size_t kLongestAnswer = 64;

// "[n]atural": a style's word, its first letter the short answer.
std::string choice(std::string_view word) {
    return "[" + std::string(word.substr(0, 1)) + "]" + std::string(word.substr(1));
}

bool names(std::string_view answer, std::string_view word) { return answer == word || answer == word.substr(0, 1); }

void say(int terminal, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = retryOnEintr([&] { return ::write(terminal, text.data(), text.size()); });
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// One line, lower-cased and trimmed; nothing at end of file or on an error.
std::optional<std::string> readAnswer(int terminal) {
    std::string answer;
    bool gotAnything = false;
    for (;;) {
        char byte = 0;
        const ssize_t got = retryOnEintr([&] { return ::read(terminal, &byte, 1); });
        if (got <= 0) {
            return gotAnything ? std::optional<std::string>(answer) : std::nullopt;
        }
        gotAnything = true;
        if (byte == '\n') {
            break;
        }
        if (answer.size() < kLongestAnswer && !std::isspace(static_cast<unsigned char>(byte))) {
            answer.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(byte))));
        }
    }
    return answer;
}

}  // namespace

std::optional<Style> askStyle() {
    FileDescriptor terminal(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!terminal.isValid()) {
        return Style::Natural;
    }
    for (;;) {
        say(terminal.get(), "Kovira retouch style: " + choice(kNaturalStyle.word) + ", " +
                                choice(kFashionStyle.word) + " or [c]ancel? ");
        const std::optional<std::string> answer = readAnswer(terminal.get());
        if (!answer || *answer == "c" || *answer == "cancel") {
            return std::nullopt;
        }
        if (answer->empty() || names(*answer, kNaturalStyle.word)) {
            return Style::Natural;
        }
        if (names(*answer, kFashionStyle.word)) {
            return Style::Fashion;
        }
    }
}

}  // namespace kovira::app
