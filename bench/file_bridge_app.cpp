// The app side of a file-based bridge that does no work of its own:
// reads the image file it is given and writes it out as its result.
#include <exception>
#include <iostream>

#include "bench/raw_image_file.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kovira-bench-bridge INPUT OUTPUT\n";
        return 2;
    }
    try {
        int width = 0;
        int height = 0;
        const auto pixels = kovira::bench::readRawImage(argv[1], width, height);
        kovira::bench::writeRawImage(argv[2], width, height, pixels);
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
