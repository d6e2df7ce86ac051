#include "host/simulator/call_log.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace kovira::host {

void CallLog::record(std::string_view proc, std::string detail) {
    std::lock_guard lock(mutex_);
    calls_.push_back(HostCall{std::string(proc), std::this_thread::get_id(), std::move(detail)});
}

void CallLog::misuse(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        if (std::find(violations_.begin(), violations_.end(), text) != violations_.end()) {
            return;
        }
        violations_.push_back(text);
    }
    std::fprintf(stderr, "host: misuse: %s\n", text.c_str());
    std::fflush(stderr);
}

std::vector<HostCall> CallLog::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

int CallLog::count(std::string_view proc) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(
        std::count_if(calls_.begin(), calls_.end(), [proc](const HostCall& call) { return call.proc == proc; }));
}

std::vector<std::string> CallLog::violations() const {
    std::lock_guard lock(mutex_);
    return violations_;
}

}  // namespace kovira::host
