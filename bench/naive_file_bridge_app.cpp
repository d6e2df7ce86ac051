// The app side of a naive file-based bridge: reads the image file it is given
// into a buffer of its own, rewrites every byte once (the same work as the
// instant app) and writes the result to a second file.
#include <exception>
#include <iostream>

#include "bench/inverted_bytes.h"
#include "bench/raw_image_file.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kovira-bench-naive-bridge INPUT OUTPUT\n";
        return 2;
    }
    try {
        int width = 0;
        int height = 0;
        auto pixels = kovira::bench::readRawImage(argv[1], width, height);
        kovira::bench::invertBytes(pixels.data(), pixels.size());
        kovira::bench::writeRawImage(argv[2], width, height, pixels);
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
