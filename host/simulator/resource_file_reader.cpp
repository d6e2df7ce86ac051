#include "host/simulator/resource_file_reader.h"

#include "host/simulator/big_endian_reader.h"

namespace kovira::host {

namespace {

constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kMapFixedBytes = 28;

}  // namespace

ResourceFile::ResourceFile(std::span<const std::uint8_t> bytes) {
    BigEndianReader header(bytes, "the resource file");
    const std::uint32_t dataOffset = header.u32();
    const std::uint32_t mapOffset = header.u32();
    const std::uint32_t dataLength = header.u32();
    const std::uint32_t mapLength = header.u32();
    if (dataOffset < kHeaderBytes || std::uint64_t{dataOffset} + dataLength > bytes.size()) {
        header.fail("has its data at " + std::to_string(dataOffset) + " for " + std::to_string(dataLength) +
                    " bytes, outside its " + std::to_string(bytes.size()) + " bytes");
    }
    if (mapLength < kMapFixedBytes || std::uint64_t{mapOffset} + mapLength > bytes.size()) {
        header.fail("has its map at " + std::to_string(mapOffset) + " for " + std::to_string(mapLength) +
                    " bytes, outside its " + std::to_string(bytes.size()) + " bytes");
    }
    const auto data = bytes.subspan(dataOffset, dataLength);
    BigEndianReader map(bytes.subspan(mapOffset, mapLength), "the resource map");
    map.skip(kHeaderBytes + 4 + 2 + 2);  // header copy, next-map handle, file reference, attributes
    const std::uint16_t typeListOffset = map.u16();
    map.u16();  // name list: names are not needed to find a resource

    map.seek(typeListOffset);
    const std::size_t typeCount = (map.u16() + 1u) & 0xFFFFu;  // 0xFFFF: no types
    for (std::size_t type = 0; type < typeCount; ++type) {
        map.seek(typeListOffset + 2 + type * 8);
        const std::string typeCode = map.fourChar();
        const std::size_t count = map.u16() + 1u;
        const std::uint16_t referenceListOffset = map.u16();
        for (std::size_t index = 0; index < count; ++index) {
            map.seek(typeListOffset + std::size_t{referenceListOffset} + index * 12);
            const std::int16_t id = map.i16();
            map.u16();  // name offset
            map.u8();   // attributes
            const std::uint32_t at = map.u24();
            BigEndianReader entry(data, "the data of resource '" + typeCode + "' " + std::to_string(id));
            entry.seek(at);
            const std::uint32_t length = entry.u32();
            const auto content = entry.bytes(length);
            const auto [slot, added] =
                resources_.try_emplace({typeCode, id}, content.begin(), content.end());
            if (!added) {
                map.fail("lists resource '" + typeCode + "' " + std::to_string(id) + " twice");
            }
        }
    }
}

const std::vector<std::uint8_t>* ResourceFile::find(const std::string& type, std::int16_t id) const {
    const auto found = resources_.find({type, id});
    return found == resources_.end() ? nullptr : &found->second;
}

std::vector<std::int16_t> ResourceFile::ids(const std::string& type) const {
    std::vector<std::int16_t> found;
    for (const auto& [key, data] : resources_) {
        if (key.first == type) {
            found.push_back(key.second);
        }
    }
    return found;
}

}  // namespace kovira::host
