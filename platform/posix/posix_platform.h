// The platform operations that need nothing but POSIX.
#pragma once

#include "ipc/posix_child_process.h"
#include "platform/platform.h"

namespace kovira {

class PosixPlatform : public Platform {
public:
    std::unique_ptr<SharedImageBuffer> createSharedBuffer(std::size_t size) override;
    std::unique_ptr<ChildProcess> launchChild(const std::filesystem::path& appPath,
                                              const SharedImageBuffer& segment,
                                              const std::vector<std::string>& options,
                                              std::int32_t appVersion) override;
    // The text and a line end on standard error, flushed.
    void showMessage(const std::string& text) override;

protected:
    // launchChild's app, for a platform that also needs its number.
    std::unique_ptr<PosixChildProcess> startChild(const std::filesystem::path& appPath, const SharedImageBuffer& segment,
                                                  const std::vector<std::string>& options, std::int32_t appVersion);
};

}  // namespace kovira
