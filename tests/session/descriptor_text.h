// A host descriptor as text, so that a failed comparison reads as the two descriptors.
#pragma once

#include <optional>
#include <string>

#include "host/simulator/host_simulator.h"

namespace kovira::test {

inline std::string describe(const std::optional<host::Descriptor>& descriptor) {
    if (!descriptor) {
        return "no descriptor";
    }
    std::string text = "{";
    for (const host::DescriptorItem& item : *descriptor) {
        text += " " + std::to_string(item.key) + "/" + std::to_string(item.type) + "=" + std::to_string(item.value);
    }
    return text + " }";
}

}  // namespace kovira::test
