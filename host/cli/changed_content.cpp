#include "host/cli/changed_content.h"

#include <cstring>

namespace kovira::host {

Document changedContent(const Document& input, int rerender) {
    if (rerender % 2 == 0) {
        return input;
    }
    Document mirrored = input;
    const int width = input.width();
    for (int y = 0; y < input.height(); ++y) {
        for (int x = 0; x < width; ++x) {
            std::memcpy(mirrored.pixel(width - 1 - x, y), input.pixel(x, y), input.pixelBytes());
        }
    }
    return mirrored;
}

}  // namespace kovira::host
