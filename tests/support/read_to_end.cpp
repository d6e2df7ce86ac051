// Everything a descriptor gives until end of file, as a child's output is collected.
#include "tests/support/read_to_end.h"

#include <unistd.h>

#include "posix/eintr.h"

namespace kovira::test {

std::string readToEnd(int descriptor) {
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = retryOnEintr([&] { return ::read(descriptor, chunk, sizeof chunk); });
        if (got <= 0) {
            return text;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace kovira::test
