// The platform operations that need nothing but POSIX.
#include "platform/posix/posix_platform.h"

#include <iostream>

#include "ipc/posix_shared_image_buffer.h"

namespace kovira {

std::unique_ptr<SharedImageBuffer> PosixPlatform::createSharedBuffer(std::size_t size) {
    return std::make_unique<PosixSharedImageBuffer>(size);
}

std::unique_ptr<ChildProcess> PosixPlatform::launchChild(const std::filesystem::path& appPath,
                                                         const SharedImageBuffer& segment,
                                                         const std::vector<std::string>& options,
                                                         std::int32_t appVersion) {
    return startChild(appPath, segment, options, appVersion);
}

std::unique_ptr<PosixChildProcess> PosixPlatform::startChild(const std::filesystem::path& appPath,
                                                             const SharedImageBuffer& segment,
                                                             const std::vector<std::string>& options,
                                                             std::int32_t appVersion) {
    const bool useOutFd = appVersion > 1;
    return std::make_unique<PosixChildProcess>(appPath, segment.handle(), options, useOutFd);
}

void PosixPlatform::showMessage(const std::string& text) {
    std::cerr << text << std::endl;
}

}  // namespace kovira
