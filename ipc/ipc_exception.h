// Failure of the traffic with the app over its pipes.
#pragma once

#include <stdexcept>
#include <string>

namespace kovira {

class IpcException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace kovira
