// The file of the running program, for the stand-in programs that find their
// resources beside themselves.
#pragma once

#include <filesystem>

namespace kovira {

// Absolute, symbolic links resolved; throws std::runtime_error when the system
// cannot say.
std::filesystem::path thisExecutablePath();

}  // namespace kovira
