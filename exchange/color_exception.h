// Failure of the image exchange's colour handling; carries the text shown to the user.
#pragma once

#include <stdexcept>
#include <string>

namespace kovira {

class ColorException : public std::runtime_error {
public:
    explicit ColorException(const char* message) : std::runtime_error(message) {}
    explicit ColorException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kovira
