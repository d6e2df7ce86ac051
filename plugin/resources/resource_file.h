// A classic resource file in the data fork: header, data, and the map that indexes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kovira::resources {

struct Resource {
    std::string type;  // four characters
    std::int16_t id;
    std::string data;
};

std::string resourceFile(const std::vector<Resource>& resources);

}  // namespace kovira::resources
