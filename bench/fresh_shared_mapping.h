// A shared-memory mapping made the way the plug-in makes its segment:
// a new POSIX object, unlinked at once, sized, mapped shared.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kovira::bench {

class FreshSharedMapping {
public:
    explicit FreshSharedMapping(std::size_t size);
    FreshSharedMapping(const FreshSharedMapping&) = delete;
    FreshSharedMapping& operator=(const FreshSharedMapping&) = delete;
    ~FreshSharedMapping();

    std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    int descriptor_ = -1;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace kovira::bench
