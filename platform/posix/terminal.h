// The controlling terminal, where the terminal dialogs are shown.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "posix/file_descriptor.h"

namespace kovira {

class Terminal {
public:
    // /dev/tty; none when the process has no controlling terminal.
    static std::optional<Terminal> open();

    // Best effort: a terminal that went away loses the text.
    void write(std::string_view text);
    // One line without its line feed, of which at most `keepBytes` are kept;
    // none at end of file or on an error before any byte.
    std::optional<std::string> readLine(std::size_t keepBytes);
    // Reads away, without blocking, every line typed and not yet read by
    // anyone; false once the terminal has hung up.
    bool discardTyped();
    // Whose input the terminal's is: a process of another job that reads it
    // is stopped by the system; a terminal that hung up is nobody's.
    enum class Owner { thisJob, anotherJob, nobody };
    Owner owner() const noexcept;
    // For waiting on it beside other descriptors.
    int descriptor() const noexcept { return descriptor_.get(); }

private:
    explicit Terminal(FileDescriptor descriptor) noexcept : descriptor_(std::move(descriptor)) {}

    FileDescriptor descriptor_;
};

}  // namespace kovira
