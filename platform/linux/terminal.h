// The controlling terminal, where the Linux platform shows its dialogs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kovira {

class Terminal {
public:
    // /dev/tty; none when the process has no controlling terminal.
    static std::optional<Terminal> open();

    Terminal(Terminal&& other) noexcept;
    Terminal& operator=(Terminal&& other) noexcept;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal();

    // Best effort: a terminal that went away loses the text.
    void write(std::string_view text);
    // One line without its line feed, of which at most `keepBytes` are kept;
    // none at end of file or on an error before any byte.
    std::optional<std::string> readLine(std::size_t keepBytes);

private:
    explicit Terminal(int descriptor) noexcept : descriptor_(descriptor) {}

    int descriptor_;
};

}  // namespace kovira
