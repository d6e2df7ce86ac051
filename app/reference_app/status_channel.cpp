// Writes the app's status bytes.
#include "app/reference_app/status_channel.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "posix/eintr.h"

namespace kovira::app {

void sendStatus(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = retryOnEintr([&] { return ::write(descriptor, bytes.data(), bytes.size()); });
        if (written <= 0) {
            throw std::runtime_error("Cannot write the status to descriptor " + std::to_string(descriptor) +
                                     ", errno = " + std::to_string(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace kovira::app
