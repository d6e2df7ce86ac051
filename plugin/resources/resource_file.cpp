#include "plugin/resources/resource_file.h"

#include <map>

#include "plugin/resources/byte_sink.h"

namespace kovira::resources {

namespace {

constexpr std::uint32_t kDataOffset = 256;
constexpr std::uint16_t kTypeListOffset = 28;
constexpr std::uint16_t kNoName = 0xFFFF;

void header(ByteSink& out, std::uint32_t mapOffset, std::uint32_t dataLength, std::uint32_t mapLength) {
    out.u32(kDataOffset);
    out.u32(mapOffset);
    out.u32(dataLength);
    out.u32(mapLength);
}

}  // namespace

std::string resourceFile(const std::vector<Resource>& resources) {
    // Types in order of first appearance, each with its resources.
    std::vector<std::string> types;
    std::map<std::string, std::vector<const Resource*>> byType;
    for (const Resource& resource : resources) {
        if (byType[resource.type].empty()) {
            types.push_back(resource.type);
        }
        byType[resource.type].push_back(&resource);
    }

    ByteSink data;
    std::map<const Resource*, std::uint32_t> dataOffsets;
    for (const std::string& type : types) {
        for (const Resource* resource : byType[type]) {
            dataOffsets[resource] = static_cast<std::uint32_t>(data.size());
            data.u32(static_cast<std::uint32_t>(resource->data.size()));
            data.raw(resource->data);
        }
    }

    ByteSink typeList;
    typeList.u16(static_cast<std::uint16_t>(types.size() - 1));
    std::uint16_t referenceOffset = static_cast<std::uint16_t>(2 + 8 * types.size());
    for (const std::string& type : types) {
        typeList.fourChar(type);
        typeList.u16(static_cast<std::uint16_t>(byType[type].size() - 1));
        typeList.u16(referenceOffset);
        referenceOffset = static_cast<std::uint16_t>(referenceOffset + 12 * byType[type].size());
    }
    for (const std::string& type : types) {
        for (const Resource* resource : byType[type]) {
            typeList.u16(static_cast<std::uint16_t>(resource->id));
            typeList.u16(kNoName);
            typeList.u8(0);
            typeList.u24(dataOffsets[resource]);
            typeList.u32(0);
        }
    }

    const std::uint32_t mapOffset = kDataOffset + static_cast<std::uint32_t>(data.size());
    const std::uint32_t mapLength = kTypeListOffset + static_cast<std::uint32_t>(typeList.size());
    const std::uint16_t nameListOffset = static_cast<std::uint16_t>(mapLength);  // empty name list

    ByteSink file;
    header(file, mapOffset, static_cast<std::uint32_t>(data.size()), mapLength);
    file.padTo(kDataOffset);
    file.raw(data.bytes());
    header(file, mapOffset, static_cast<std::uint32_t>(data.size()), mapLength);
    file.u32(0);
    file.u16(0);
    file.u16(0);
    file.u16(kTypeListOffset);
    file.u16(nameListOffset);
    file.raw(typeList.bytes());
    return file.bytes();
}

}  // namespace kovira::resources
