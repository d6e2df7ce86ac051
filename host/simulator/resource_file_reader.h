// The resources of a classic resource file kept in a data fork, found by type and id.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kovira::host {

class ResourceFile {
public:
    // Reads the header, the map and every resource's data; throws PiplError
    // naming the first field that does not fit.
    explicit ResourceFile(std::span<const std::uint8_t> bytes);

    // The data of that resource; null when the file has none.
    const std::vector<std::uint8_t>* find(const std::string& type, std::int16_t id) const;
    // The ids of every resource of that type, in order.
    std::vector<std::int16_t> ids(const std::string& type) const;

private:
    std::map<std::pair<std::string, std::int16_t>, std::vector<std::uint8_t>> resources_;
};

}  // namespace kovira::host
