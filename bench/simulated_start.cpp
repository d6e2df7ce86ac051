// One Start's work of the plug-in on a simulated host.
#include "bench/simulated_start.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench/bench_image.h"
#include "exchange/image_exchange.h"
#include "plugin/retouch_session.h"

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

}  // namespace

SimulatedStart::SimulatedStart(std::int16_t imageMode, std::int32_t depth, int megapixels)
    : host_(patternedDocument(imageMode, depth, megapixels)),
      meter_(host_.filterRecord(), HostConversions::StandIn),
      app_{KOVIRA_BENCH_INSTANT_APP, 2} {}

StartTiming SimulatedStart::run() {
    meter_.reset();
    std::int16_t result = 0;
    Clock::duration session{};
    const auto start = Clock::now();
    {
        ImageExchange exchange(host_.filterRecord());
        exchangeBytes_ = exchange.byteCount();
        const auto sessionStart = Clock::now();
        result = runRetouchSession(exchange, app_);
        session = Clock::now() - sessionStart;
        if (result == 0) {
            exchange.writeBack();
        }
    }
    const auto end = Clock::now();
    const std::chrono::nanoseconds host = meter_.hostTime();
    return {std::chrono::duration_cast<std::chrono::nanoseconds>(end - start) - host,
            std::chrono::duration_cast<std::chrono::nanoseconds>(session), host, result};
}

}  // namespace kovira::bench
