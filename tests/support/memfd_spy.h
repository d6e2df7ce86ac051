// Stands between the product and the real memfd_create of the test binary
// that links it (and, when the binary exports its symbols, of the plug-in
// module it loads): on request every call fails as on a system without
// memfds, so that the product makes the named segment instead.
#pragma once

namespace kovira::test {

// While one exists, memfd_create fails with ENOSYS for the plug-in's memfds
// (those whose name begins with "kovira").
class MemfdsRefused {
public:
    MemfdsRefused();
    MemfdsRefused(const MemfdsRefused&) = delete;
    MemfdsRefused& operator=(const MemfdsRefused&) = delete;
    ~MemfdsRefused();
};

}  // namespace kovira::test
