// One Start's work of the plug-in on a simulated host.
#include "bench/simulated_start.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_image.h"
#include "platform/stored_app_path.h"

namespace kovira::bench {

namespace {

using Clock = std::chrono::steady_clock;

host::Document patternedDocument(std::int16_t imageMode, std::int32_t depth, int megapixels) {
    const ImageSize size = squareImage(megapixels);
    host::Document document(imageMode, depth, size.width, size.height);
    std::vector<std::uint8_t>& bytes = document.bytes();
    if (depth == 32) {
        // Floats in 0..1, so the gamma steps meet ordinary values.
        for (std::size_t i = 0; i + sizeof(float) <= bytes.size(); i += sizeof(float)) {
            const float value = static_cast<float>((i / sizeof(float)) % 1000) / 1000.0f;
            std::memcpy(bytes.data() + i, &value, sizeof value);
        }
    } else {
        const std::vector<std::uint8_t> pattern = residentPattern(bytes.size());
        std::copy(pattern.begin(), pattern.end(), bytes.begin());
        if (depth == 16) {
            // The host's 16-bit range ends at 32768.
            for (std::size_t i = 1; i < bytes.size(); i += 2) {
                bytes[i] &= 0x7F;
            }
        }
    }
    return document;
}

// The instant app, written where the module looks for the stored app path,
// so that every Start finds it as a user's would.
void pointAtInstantApp(const std::filesystem::path& pluginBundle) {
    const std::filesystem::path file = pluginBundle / "Contents" / "Resources" / kStoredPathFileName;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::trunc) << KOVIRA_BENCH_INSTANT_APP_BUNDLE << '\n';
    if (!std::ifstream(file)) {
        throw std::runtime_error("cannot store the app path in " + file.string());
    }
}

// Loaded on first use and kept until the process ends; the benchmarks run one at a time.
const host::PluginModule& loadedPlugin(const std::filesystem::path& pluginBundle) {
    static std::map<std::filesystem::path, std::unique_ptr<host::PluginModule>> loaded;
    std::unique_ptr<host::PluginModule>& plugin = loaded[pluginBundle];
    if (!plugin) {
        pointAtInstantApp(pluginBundle);
        plugin = std::make_unique<host::PluginModule>(pluginBundle);
    }
    return *plugin;
}

std::uint64_t rgbBytes(std::int32_t depth, int megapixels) {
    const ImageSize size = squareImage(megapixels);
    return static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height) * 3 *
           static_cast<std::uint64_t>(depth / 8);
}

}  // namespace

std::filesystem::path builtPluginBundle() {
    return KOVIRA_BENCH_PLUGIN_BUNDLE;
}

SimulatedStart::SimulatedStart(const std::filesystem::path& pluginBundle, std::int16_t imageMode,
                               std::int32_t depth, int megapixels)
    : host_(patternedDocument(imageMode, depth, megapixels)),
      meter_(host_.filterRecord(), HostConversions::StandIn),
      plugin_(loadedPlugin(pluginBundle)),
      exchangeBytes_(rgbBytes(depth, megapixels)) {}

StartTiming SimulatedStart::run() {
    meter_.reset();
    const auto start = Clock::now();
    const std::int16_t result = host::callSelector(plugin_, host_, filterSelectorStart);
    const auto end = Clock::now();
    const std::chrono::nanoseconds host = meter_.hostTime();
    return {std::chrono::duration_cast<std::chrono::nanoseconds>(end - start) - host, host, result};
}

}  // namespace kovira::bench

