// Bundles and bytes with PiPLs of a test's own: a property list and resource
// file written here, independently of the generator, and in-place edits of a
// copied bundle's two forms.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kovira::test {

using Bytes = std::vector<std::uint8_t>;

struct PiplProperty {
    std::string key;  // four characters, vendor 8BIM
    Bytes data;
};

struct Resource {
    std::string type;
    std::int16_t id;
    Bytes data;
};

// Big-endian pieces of a property's data.
Bytes bigEndian32(std::uint32_t value);
Bytes bigEndian16(std::uint16_t value);
Bytes pascalBytes(std::string_view text);
Bytes cStringBytes(std::string_view text);
Bytes concat(std::initializer_list<Bytes> parts);

Bytes piplPropertyList(const std::vector<PiplProperty>& properties);
Bytes resourceFileBytes(const std::vector<Resource>& resources);

// The fici entry: input and output handling codes and the flag byte.
struct CaseBytes {
    std::uint8_t input;
    std::uint8_t output;
    std::uint8_t flags;
};

// Edits of both forms in a bundle, so that they still agree.
class BundlePipl {
public:
    explicit BundlePipl(std::filesystem::path bundle);

    std::filesystem::path resourceFile() const;
    std::filesystem::path jsonFile() const;

    void setMaxSize(std::int32_t height, std::int32_t width) const;
    void setFilterCase(int index, CaseBytes bytes) const;

    // One form alone; the other is left as it was.
    void patchResourceProperty(std::string_view key, const Bytes& data) const;  // same length as before
    void editJson(const std::function<void(nlohmann::json& entry)>& edit) const;

private:
    std::filesystem::path bundle_;
};

}  // namespace kovira::test
