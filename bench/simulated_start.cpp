// One Start's work of the plug-in on a simulated host.
#include "bench/simulated_start.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench/bench_image.h"
#include "exchange/image_exchange.h"
#include "platform/platform.h"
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

// Stands in front of the real platform for the benchmark and notes when the
// app was launched and when its first status byte arrived.
class SimulatedStart::LaunchClock {
public:
    Clock::time_point launched{};
    Clock::duration untilFirstByte{};
};

namespace {

class TimedChild final : public ChildProcess {
public:
    TimedChild(std::unique_ptr<ChildProcess> child, std::shared_ptr<SimulatedStart::LaunchClock> clock)
        : child_(std::move(child)), clock_(std::move(clock)) {}
    void read(void* buffer, std::size_t length) override {
        child_->read(buffer, length);
        if (!sawFirstByte_) {
            sawFirstByte_ = true;
            clock_->untilFirstByte = Clock::now() - clock_->launched;
        }
    }
    void write(const void* buffer, std::size_t length) override { child_->write(buffer, length); }
    void detach() override { child_->detach(); }
    int wait() override { return child_->wait(); }
    Ending waitForExit(std::chrono::milliseconds limit) override { return child_->waitForExit(limit); }
    void stopWaitsWith(const WaitStop& stop) override { child_->stopWaitsWith(stop); }

private:
    std::unique_ptr<ChildProcess> child_;
    std::shared_ptr<SimulatedStart::LaunchClock> clock_;
    bool sawFirstByte_ = false;
};

class TimedPlatform final : public Platform {
public:
    TimedPlatform(std::unique_ptr<Platform> real, std::shared_ptr<SimulatedStart::LaunchClock> clock)
        : real_(std::move(real)), clock_(std::move(clock)) {}
    std::unique_ptr<Platform> release() { return std::move(real_); }

    void setPlatformData(void* platformData) override { real_->setPlatformData(platformData); }
    std::filesystem::path readStoredAppPath() override { return real_->readStoredAppPath(); }
    void storeAppPath(const std::filesystem::path& bundlePath) override { real_->storeAppPath(bundlePath); }
    std::unique_ptr<SharedImageBuffer> createSharedBuffer(std::size_t size) override {
        return real_->createSharedBuffer(size);
    }
    std::unique_ptr<ChildProcess> launchChild(const std::filesystem::path& appPath, const SharedImageBuffer& segment,
                                              const std::vector<std::string>& options,
                                              std::int32_t appVersion) override {
        clock_->launched = Clock::now();
        return std::make_unique<TimedChild>(real_->launchChild(appPath, segment, options, appVersion), clock_);
    }
    std::int32_t validateAppBundle(const std::filesystem::path& bundlePath,
                                   std::filesystem::path& executablePath) override {
        return real_->validateAppBundle(bundlePath, executablePath);
    }
    std::filesystem::path askAppPath() override { return real_->askAppPath(); }
    std::filesystem::path resourcesDir() override { return real_->resourcesDir(); }
    void showMessage(const std::string& text) override { real_->showMessage(text); }
    void beforeWorkerStart() override { real_->beforeWorkerStart(); }
    void runWaitWindow(const std::function<void()>& stopWaiting) override { real_->runWaitWindow(stopWaiting); }
    void closeWaitWindow() override { real_->closeWaitWindow(); }

private:
    std::unique_ptr<Platform> real_;
    std::shared_ptr<SimulatedStart::LaunchClock> clock_;
};

}  // namespace

SimulatedStart::SimulatedStart(std::int16_t imageMode, std::int32_t depth, int megapixels)
    : host_(patternedDocument(imageMode, depth, megapixels)),
      meter_(host_.filterRecord(), HostConversions::StandIn),
      app_{KOVIRA_BENCH_INSTANT_APP, 2} {
    launchClock_ = std::make_shared<LaunchClock>();
    gPlatform = std::make_unique<TimedPlatform>(std::move(gPlatform), launchClock_);
}

SimulatedStart::~SimulatedStart() {
    gPlatform = static_cast<TimedPlatform&>(*gPlatform).release();
}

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
            std::chrono::duration_cast<std::chrono::nanoseconds>(session), host,
            std::chrono::duration_cast<std::chrono::nanoseconds>(launchClock_->untilFirstByte), result};
}

}  // namespace kovira::bench
