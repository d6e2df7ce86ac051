// What the plug-in asked of the host, and what it did wrong, safe to add to from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/simulator/host_simulator.h"

namespace kovira::host {

class CallLog {
public:
    void record(std::string_view proc, std::string detail);
    // Kept once per distinct text, and written once to standard error as "host: misuse: ...".
    void misuse(const std::string& text);

    std::vector<HostCall> calls() const;
    int count(std::string_view proc) const;
    std::vector<std::string> violations() const;

private:
    mutable std::mutex mutex_;
    std::vector<HostCall> calls_;
    std::vector<std::string> violations_;
};

}  // namespace kovira::host
