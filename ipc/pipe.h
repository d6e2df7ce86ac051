// One anonymous pipe: both ends owned, both close-on-exec from birth.
#pragma once

#include <utility>

#include "posix/file_descriptor.h"

namespace kovira {

// Read end first. Throws std::runtime_error "The pipe to the app could not be
// made: <reason>"; nothing is left open then.
std::pair<int, int> makePipe();

struct Pipe {
    Pipe() : Pipe(makePipe()) {}
    explicit Pipe(std::pair<int, int> ends) noexcept : readEnd(ends.first), writeEnd(ends.second) {}

    // Declared in this order so that the write end is closed first.
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
};

}  // namespace kovira
