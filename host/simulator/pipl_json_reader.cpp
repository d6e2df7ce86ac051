#include "host/simulator/pipl_json_reader.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <utility>

#include "host/simulator/big_endian_reader.h"

namespace kovira::host {

namespace {

using nlohmann::json;

[[noreturn]] void fail(const std::string& where, const std::string& problem) {
    throw PiplError("PiPLs.json: " + where + " " + problem);
}

const json* member(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::string stringAt(const json& value, const std::string& where) {
    if (!value.is_string()) {
        fail(where, "is not a string");
    }
    return value.get<std::string>();
}

bool booleanAt(const json& object, const char* key, const std::string& where) {
    const json* value = member(object, key);
    if (value == nullptr) {
        return false;
    }
    if (!value->is_boolean()) {
        fail(where + "." + key, "is not true or false");
    }
    return value->get<bool>();
}

std::int64_t integerAt(const json& value, const std::string& where, std::int64_t low, std::int64_t high) {
    if (!value.is_number_integer()) {
        fail(where, "is not a whole number");
    }
    const std::int64_t number = value.get<std::int64_t>();
    if (number < low || number > high) {
        fail(where, "is " + std::to_string(number) + ", outside " + std::to_string(low) + " to " +
                        std::to_string(high));
    }
    return number;
}

std::string fourCharAt(const json& value, const std::string& where) {
    std::string code = stringAt(value, where);
    if (code.size() != 4) {
        fail(where, "is \"" + code + "\", not four characters");
    }
    return code;
}

const json& required(const json& object, const char* key, const std::string& where) {
    const json* value = member(object, key);
    if (value == nullptr) {
        fail(where, std::string("has no ") + key);
    }
    return *value;
}

template <typename Handling, std::size_t N>
Handling handlingAt(const json& value, const std::string& where,
                    const std::array<std::pair<const char*, Handling>, N>& words) {
    const std::string word = stringAt(value, where);
    for (const auto& [name, handling] : words) {
        if (word == name) {
            return handling;
        }
    }
    fail(where, "is \"" + word + "\", which the host does not know");
}

constexpr std::array<std::pair<const char*, InputHandling>, 11> kInputWords{{
    {"InCantFilter", InputHandling::cantFilter}, {"InStraightData", InputHandling::straightData},
    {"InBlackMat", InputHandling::blackMat},     {"InGrayMat", InputHandling::grayMat},
    {"InWhiteMat", InputHandling::whiteMat},     {"InDefringe", InputHandling::defringe},
    {"InBlackZap", InputHandling::blackZap},     {"InGrayZap", InputHandling::grayZap},
    {"InWhiteZap", InputHandling::whiteZap},     {"InBackgroundZap", InputHandling::backgroundZap},
    {"InForegroundZap", InputHandling::foregroundZap},
}};

constexpr std::array<std::pair<const char*, OutputHandling>, 6> kOutputWords{{
    {"OutCantFilter", OutputHandling::cantFilter}, {"OutStraightData", OutputHandling::straightData},
    {"OutBlackMat", OutputHandling::blackMat},     {"OutGrayMat", OutputHandling::grayMat},
    {"OutWhiteMat", OutputHandling::whiteMat},     {"OutFillMask", OutputHandling::fillMask},
}};

// The mode flags' keys, most significant bit first.
constexpr std::array<const char*, 10> kModeKeys{"Bitmap",    "GrayScale", "IndexedColor", "RGBColor",
                                                "CMYKColor", "HSLColor",  "HSBColor",     "Multichannel",
                                                "Duotone",   "LABColor"};

std::array<FilterCaseInfo, kFilterCaseCount> filterCasesAt(const json& value, const std::string& where) {
    if (!value.is_array() || value.size() != kFilterCaseCount) {
        fail(where, "is not an array of " + std::to_string(kFilterCaseCount) + " filter cases");
    }
    std::array<FilterCaseInfo, kFilterCaseCount> cases{};
    for (std::size_t index = 0; index < kFilterCaseCount; ++index) {
        const json& item = value[index];
        const std::string at = where + "[" + std::to_string(index) + "]";
        if (!item.is_object()) {
            fail(at, "is not an object");
        }
        cases[index].input = handlingAt(required(item, "InputHandling", at), at + ".InputHandling", kInputWords);
        cases[index].output =
            handlingAt(required(item, "OutputHandling", at), at + ".OutputHandling", kOutputWords);
        cases[index].writesOutsideSelection = booleanAt(item, "WriteOutsideSelection", at);
        cases[index].filtersLayerMasks = booleanAt(item, "FiltersLayerMasks", at);
        cases[index].worksWithBlankData = booleanAt(item, "WorksWithBlankData", at);
        cases[index].dontCopySourceToDestination = booleanAt(item, "DontCopySourceToDestination", at);
    }
    return cases;
}

Pipl entryAt(const json& entry, const std::string& where) {
    if (!entry.is_object()) {
        fail(where, "is not an object");
    }
    Pipl pipl;
    const std::string kind = stringAt(required(entry, "Kind", where), where + ".Kind");
    // The resource's code for each kind the JSON names; only filters matter here.
    pipl.kind = kind == "Filter" ? "8BFM" : kind;
    pipl.versionMajor =
        static_cast<std::uint16_t>(integerAt(required(entry, "Version", where), where + ".Version", 0, 0xFFFF));
    pipl.versionMinor = static_cast<std::uint16_t>(
        integerAt(required(entry, "SubVersion", where), where + ".SubVersion", 0, 0xFFFF));
    pipl.name = stringAt(required(entry, "Name", where), where + ".Name");
    if (const json* category = member(entry, "Category")) {
        pipl.category = stringAt(*category, where + ".Category");
    }
    if (const json* code = member(entry, "CodeMacIntel64")) {
        pipl.entryPointIntel64 = stringAt(*code, where + ".CodeMacIntel64");
    }
    if (const json* code = member(entry, "CodeMacARM64")) {
        pipl.entryPointArm64 = stringAt(*code, where + ".CodeMacARM64");
    }
    if (const json* modes = member(entry, "SupportedModes")) {
        if (!modes->is_object()) {
            fail(where + ".SupportedModes", "is not an object");
        }
        for (std::size_t bit = 0; bit < kModeKeys.size(); ++bit) {
            if (booleanAt(*modes, kModeKeys[bit], where + ".SupportedModes")) {
                pipl.modeFlags = static_cast<std::uint16_t>(pipl.modeFlags | (0x8000u >> bit));
            }
        }
    }
    if (const json* enable = member(entry, "EnableInfo")) {
        pipl.enableExpression = stringAt(*enable, where + ".EnableInfo");
    }
    if (const json* cases = member(entry, "FilterCaseInfo")) {
        pipl.filterCases = filterCasesAt(*cases, where + ".FilterCaseInfo");
    }
    if (const json* size = member(entry, "PlugInMaxSize")) {
        if (!size->is_array() || size->size() != 2) {
            fail(where + ".PlugInMaxSize", "is not an array of two whole numbers");
        }
        constexpr std::int64_t kLargest = 0x7FFFFFFF;
        pipl.maxHeight = static_cast<std::int32_t>(integerAt((*size)[0], where + ".PlugInMaxSize[0]", 0, kLargest));
        pipl.maxWidth = static_cast<std::int32_t>(integerAt((*size)[1], where + ".PlugInMaxSize[1]", 0, kLargest));
    }
    pipl.filterLayerSupport = booleanAt(entry, "FilterLayerSupport", where);
    pipl.monitorScalingAware = booleanAt(entry, "MonitorScalingAware", where);
    if (const json* name = member(entry, "ComponentName")) {
        constexpr std::int64_t kLargest = 0xFFFFFFFF;
        pipl.component = ComponentInfo{
            .version = static_cast<std::uint32_t>(integerAt(required(entry, "ComponentVersionShortNum", where),
                                                            where + ".ComponentVersionShortNum", 0, kLargest)),
            .identifier = stringAt(*name, where + ".ComponentName"),
        };
    }
    if (const json* terminology = member(entry, "HasTerminology")) {
        const std::string at = where + ".HasTerminology";
        if (!terminology->is_object()) {
            fail(at, "is not an object");
        }
        pipl.hasTerminology = TerminologyInfo{
            .classId = fourCharAt(required(*terminology, "ClassID", at), at + ".ClassID"),
            .eventId = fourCharAt(required(*terminology, "EventID", at), at + ".EventID"),
            .scope = stringAt(required(*terminology, "ScopeString", at), at + ".ScopeString"),
        };
    }
    if (const json* terminology = member(entry, "Terminology")) {
        if (!terminology->is_object()) {
            fail(where + ".Terminology", "is not an object");
        }
        pipl.terminology = true;
    }
    return pipl;
}

}  // namespace

Pipl readPiplJson(std::string_view text) {
    json document;
    try {
        document = json::parse(text.begin(), text.end());
    } catch (const json::exception& error) {
        throw PiplError(std::string("PiPLs.json is not JSON: ") + error.what());
    }
    if (!document.is_object()) {
        fail("its top level", "is not an object");
    }
    const json& entries = required(document, "PiPLs", "its top level");
    if (!entries.is_array() || entries.size() != 1) {
        fail("PiPLs", "does not hold exactly one entry; the host takes a bundle's filter from one");
    }
    return entryAt(entries[0], "PiPLs[0]");
}

}  // namespace kovira::host
