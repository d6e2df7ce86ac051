// Everything a descriptor gives until end of file, as a child's output is collected.
#pragma once

#include <string>

namespace kovira::test {

// Reads until end of file or the first error; what came before an error is kept.
std::string readToEnd(int descriptor);

}  // namespace kovira::test
