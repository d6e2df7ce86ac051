/*
 * Builds PiPL property lists and resource files as bytes in memory, and edits the PiPL of a bundle
 * on disk. The builders stack: the big-endian and string helpers give pieces, concat joins them,
 * piplPropertyList makes one resource's data, and resourceFileBytes wraps resources in a data
 * section and a map. BundlePipl keeps just the bundle's path, so every edit reads a file, changes
 * it and writes it back. The two setters change the resource file first and the JSON second.
 */
#include "tests/host/pipl_fixture.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "tests/support/file_text.h"

namespace kovira::test {

namespace {

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

Bytes fourCharBytes(std::string_view code) { return Bytes(code.begin(), code.end()); }

Bytes readBytes(const std::filesystem::path& path) {
    const std::string text = readFile(path);
    return Bytes(text.begin(), text.end());
}

void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    writeFile(path, std::string(bytes.begin(), bytes.end()));
}

// The position in each table is the handling code itself, so the filler slots must stay: input
// slot 9 keeps InBackgroundZap at 10, and output slots 5 to 8 keep OutFillMask at 9.
constexpr std::array<const char*, 12> kInputWords{
    "InCantFilter", "InStraightData", "InBlackMat", "InGrayMat",       "InWhiteMat",      "InDefringe",
    "InBlackZap",   "InGrayZap",      "InWhiteZap", "(no such code)", "InBackgroundZap", "InForegroundZap"};
constexpr std::array<const char*, 10> kOutputWords{"OutCantFilter", "OutStraightData", "OutBlackMat", "OutGrayMat",
                                                   "OutWhiteMat",   "",                "",            "",
                                                   "",              "OutFillMask"};

}  // namespace

Bytes bigEndian32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Bytes bigEndian16(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// The length goes in one leading byte, so text may have at most 255 characters: "abc" becomes 3,
// 'a', 'b', 'c'. No padding is added here.
Bytes pascalBytes(std::string_view text) {
    Bytes bytes(text.size() + 1);
    bytes[0] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), bytes.begin() + 1);
    return bytes;
}

Bytes cStringBytes(std::string_view text) {
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts) append(bytes, part);
    return bytes;
}

// Eight bytes of list header, then for each property a 16-byte head and its data. The length
// written is that of the data without its padding.
Bytes piplPropertyList(const std::vector<PiplProperty>& properties) {
    Bytes list = concat({bigEndian32(0), bigEndian32(static_cast<std::uint32_t>(properties.size()))});
    for (const PiplProperty& property : properties) {
        append(list, concat({fourCharBytes("8BIM"), fourCharBytes(property.key), bigEndian32(0),
                             bigEndian32(static_cast<std::uint32_t>(property.data.size())), property.data}));
        // Pads to a multiple of four so that the next property starts aligned: a first property
        // with 5 data bytes ends at 8 + 16 + 5 = 29, and three zeros bring it to 32.
        list.resize((list.size() + 3) / 4 * 4, 0);
    }
    return list;
}

Bytes resourceFileBytes(const std::vector<Resource>& resources) {
    // Data: each resource's length, then its bytes.
    Bytes data;
    std::vector<std::uint32_t> offsets;
    for (const Resource& resource : resources) {
        // An offset counts from the start of the data section and points at the length word, not
        // at the bytes after it. With 5 bytes in the first resource, the second gets offset 4 + 5
        // = 9.
        offsets.push_back(static_cast<std::uint32_t>(data.size()));
        append(data, bigEndian32(static_cast<std::uint32_t>(resource.data.size())));
        append(data, resource.data);
    }
    // Types in order of first appearance, each with its references.
    std::vector<std::string> types;
    for (const Resource& resource : resources) {
        if (std::find(types.begin(), types.end(), resource.type) == types.end()) types.push_back(resource.type);
    }
    // The format stores counts less one, here and for each type's references; an empty list of
    // resources therefore wraps to 0xFFFF.
    Bytes typeList = bigEndian16(static_cast<std::uint16_t>(types.size() - 1));
    Bytes references;
    const std::size_t typeListBytes = 2 + 8 * types.size();
    for (const std::string& type : types) {
        std::uint16_t count = 0;
        // Reference lists are located from the start of the type list, which they follow. With two
        // types that is 2 + 8 * 2 = 18 for the first; if it has one 12-byte reference, the second
        // starts at 30.
        const std::size_t start = typeListBytes + references.size();
        for (std::size_t i = 0; i < resources.size(); ++i) {
            if (resources[i].type != type) continue;
            ++count;
            const Bytes offset = bigEndian32(offsets[i]);
            // 0xFFFF marks a resource without a name. The data offset has just three bytes, so the
            // top byte of the four is dropped and offsets must stay below 16 MiB.
            append(references, concat({bigEndian16(static_cast<std::uint16_t>(resources[i].id)), bigEndian16(0xFFFF),
                                       Bytes{0}, Bytes(offset.begin() + 1, offset.end()), bigEndian32(0)}));
        }
        append(typeList, concat({fourCharBytes(type), bigEndian16(static_cast<std::uint16_t>(count - 1)),
                                 bigEndian16(static_cast<std::uint16_t>(start))}));
    }
    const std::uint32_t dataOffset = 256;
    const std::uint32_t mapOffset = dataOffset + static_cast<std::uint32_t>(data.size());
    const std::uint32_t mapLength = static_cast<std::uint32_t>(28 + typeList.size() + references.size());
    const Bytes header = concat({bigEndian32(dataOffset), bigEndian32(mapOffset),
                                 bigEndian32(static_cast<std::uint32_t>(data.size())), bigEndian32(mapLength)});
    Bytes file = header;
    file.resize(dataOffset, 0);
    append(file, data);
    append(file, header);
    // These 12 bytes and the repeated 16-byte header make up the 28 at which the type list begins.
    // The name list offset is the map's full length, as there are no names.
    append(file, concat({bigEndian32(0), bigEndian16(0), bigEndian16(0), bigEndian16(28),
                         bigEndian16(static_cast<std::uint16_t>(mapLength))}));
    append(file, typeList);
    append(file, references);
    return file;
}

BundlePipl::BundlePipl(std::filesystem::path bundle) : bundle_(std::move(bundle)) {}

std::filesystem::path BundlePipl::resourceFile() const {
    return bundle_ / "Contents" / "Resources" / "KoviraPlugin.rsrc";
}

std::filesystem::path BundlePipl::jsonFile() const { return bundle_ / "Contents" / "Resources" / "PiPLs.json"; }

// Overwrites the first property with this key. The length must match because nothing is moved: the
// sizes and offsets stored elsewhere in the file stay valid.
void BundlePipl::patchResourceProperty(std::string_view key, const Bytes& data) const {
    Bytes file = readBytes(resourceFile());
    const Bytes tag = concat({fourCharBytes("8BIM"), fourCharBytes(key)});
    const auto found = std::search(file.begin(), file.end(), tag.begin(), tag.end());
    if (found == file.end()) throw std::runtime_error("no property " + std::string(key) + " in the resource file");
    // Skips the vendor, the key and the zero word, 4 bytes each, to reach the length; the data
    // begins 4 bytes later.
    const auto at = found + 12;
    const std::size_t length = (std::size_t{at[0]} << 24) | (std::size_t{at[1]} << 16) | (std::size_t{at[2]} << 8) | at[3];
    if (length != data.size()) throw std::runtime_error("property " + std::string(key) + " has another length");
    std::copy(data.begin(), data.end(), at + 4);
    writeBytes(resourceFile(), file);
}

void BundlePipl::editJson(const std::function<void(nlohmann::json& entry)>& edit) const {
    // Only the first entry is edited. If the callback throws, the file keeps its old content,
    // since writing comes last.
    nlohmann::json document = nlohmann::json::parse(readFile(jsonFile()));
    edit(document.at("PiPLs").at(0));
    writeFile(jsonFile(), document.dump(2));
}

void BundlePipl::setMaxSize(std::int32_t height, std::int32_t width) const {
    patchResourceProperty("ms32", concat({bigEndian32(static_cast<std::uint32_t>(height)),
                                          bigEndian32(static_cast<std::uint32_t>(width))}));
    editJson([&](nlohmann::json& entry) { entry["PlugInMaxSize"] = {height, width}; });
}

void BundlePipl::setFilterCase(int index, CaseBytes bytes) const {
    Bytes file = readBytes(resourceFile());
    const Bytes tag = concat({fourCharBytes("8BIM"), fourCharBytes("fici")});
    const auto found = std::search(file.begin(), file.end(), tag.begin(), tag.end());
    if (found == file.end()) throw std::runtime_error("no property fici in the resource file");
    // The data starts 16 bytes after the tag and each case takes 4 bytes, so index 2 lies at 16 +
    // 8 = 24. The fourth byte of a case is left as it was.
    const auto at = found + 16 + 4 * index;
    at[0] = bytes.input;
    at[1] = bytes.output;
    at[2] = bytes.flags;
    writeBytes(resourceFile(), file);
    editJson([&](nlohmann::json& entry) {
        nlohmann::json& item = entry.at("FilterCaseInfo").at(static_cast<std::size_t>(index));
        item["InputHandling"] = kInputWords.at(bytes.input);
        item["OutputHandling"] = kOutputWords.at(bytes.output);
        // The JSON spells out the low four flag bits one by one: flags 5, which is 1 + 4, sets
        // this one and FiltersLayerMasks and clears the other two.
        item["DontCopySourceToDestination"] = (bytes.flags & 1) != 0;
        item["WorksWithBlankData"] = (bytes.flags & 2) != 0;
        item["FiltersLayerMasks"] = (bytes.flags & 4) != 0;
        item["WriteOutsideSelection"] = (bytes.flags & 8) != 0;
    });
}

}  // namespace kovira::test
