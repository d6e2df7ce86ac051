// The command-line host's own failures: bad options, unreadable input, unwritable output.
#pragma once

#include <stdexcept>

namespace kovira::host {

// what() is the one line shown on standard error; the process exits with 3.
class CliError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace kovira::host
