// The reference retouching app: smooths skin in the image the plug-in shared,
// then reports '1' and the style, or '0' when the user cancelled.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <iomanip>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/common/app_arguments.h"
#include "app/common/segment_view.h"
#include "app/reference_app/guided_smoothing.h"
#include "app/reference_app/status_channel.h"
#include "app/reference_app/style_prompt.h"
#include "protocol/app_style.h"
#include "protocol/status_bytes.h"

namespace kovira::app {
namespace {

constexpr int kExitBadArguments = 2;
constexpr int kExitFailure = 1;
constexpr unsigned kMostThreads = 8;

int run(const AppArguments& arguments) {
    SegmentMapping mapping(arguments.segmentDescriptor, arguments.segmentSize);
    const SegmentView view = parseSegment(mapping.bytes());
    const int statusDescriptor = arguments.statusDescriptor.value_or(STDOUT_FILENO);

    const std::optional<Style> style = arguments.silentStyle ? arguments.silentStyle : askStyle();
    if (!style) {
        sendStatus(statusDescriptor, std::string(1, kStatusCancelled));
        return 0;
    }
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads);
    const auto started = std::chrono::steady_clock::now();
    const bool foundSkin = smoothSkin(view, strengthFor(*style, view.header.width, view.header.height),
                                      skinMaskFor(view.header.width, view.header.height), threads);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
    // Diagnostics for whoever watches the host's error stream; the status channel stays clean.
    if (!foundSkin) {
        // An unchanged picture and success would otherwise look like a retouch that did nothing.
        std::cerr << "KoviraApp: found no skin to retouch; the image is unchanged" << std::endl;
    }
    std::cerr << "KoviraApp: retouched " << view.header.width << " x " << view.header.height << " in "
              << std::fixed << std::setprecision(1) << took.count() << " ms" << std::endl;

    const char styleByte = *style == Style::Fashion ? kFashionStyle.styleByte : kNaturalStyle.styleByte;
    sendStatus(statusDescriptor, std::string{kStatusApplied, styleByte});
    return 0;
}

}  // namespace
}  // namespace kovira::app

int main(int argc, char** argv) {
    // A plug-in that went away must show up as a write error, not a silent death.
    ::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
    kovira::app::AppArguments arguments;
    try {
        arguments = kovira::app::parseAppArguments(words);
    } catch (const std::invalid_argument& error) {
        std::cerr << "KoviraApp: " << error.what() << std::endl;
        return kovira::app::kExitBadArguments;
    }
    try {
        return kovira::app::run(arguments);
    } catch (const std::exception& error) {
        std::cerr << "KoviraApp: " << error.what() << std::endl;
        return kovira::app::kExitFailure;
    }
}
