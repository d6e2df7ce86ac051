#include "plugin/resources/pipl_json.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace kovira::resources {

namespace {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

const char* boolean(bool value) { return value ? "true" : "false"; }

const char* handling(std::uint8_t code) { return code == 0 ? "\"CantFilter\"" : "\"StraightData\""; }

// The mode flags' names, most significant bit first.
constexpr std::array<const char*, 10> kModeKeys{"Bitmap",   "GrayScale", "IndexedColor", "RGBColor",
                                                "CMYKColor", "HSLColor", "HSBColor",     "Multichannel",
                                                "Duotone",  "LABColor"};

}  // namespace

std::string piplJson(const PluginDescription& d, const SupportedModes& modes) {
    std::string j = "{\n  \"PiPLs\": [\n    {\n";
    j += "      \"Kind\": \"Filter\",\n";
    j += "      \"Name\": " + quoted(d.name) + ",\n";
    j += "      \"Category\": " + quoted(d.category) + ",\n";
    j += "      \"Version\": " + std::to_string(d.interfaceMajor) + ",\n";
    j += "      \"SubVersion\": " + std::to_string(d.interfaceMinor) + ",\n";
    j += "      \"CodeMacARM64\": " + quoted(d.entryPointArm64) + ",\n";
    j += "      \"CodeMacIntel64\": " + quoted(d.entryPointIntel64) + ",\n";
    j += "      \"SupportedModes\": {";
    for (std::size_t bit = 0; bit < kModeKeys.size(); ++bit) {
        j += std::string(bit == 0 ? "" : ",") + "\n        " + quoted(kModeKeys[bit]) + ": " +
             boolean((modes.flags & (0x8000u >> bit)) != 0);
    }
    j += "\n      },\n";
    j += "      \"EnableInfo\": " + quoted(enableExpression(modes)) + ",\n";
    j += "      \"FilterCaseInfo\": [";
    for (std::size_t i = 0; i < d.filterCases.size(); ++i) {
        const FilterCase& c = d.filterCases[i];
        j += std::string(i == 0 ? "" : ",") + "\n        {\"InputHandling\": " + handling(c.inputHandling) +
             ", \"OutputHandling\": " + handling(c.outputHandling) +
             ", \"WriteOutsideSelection\": " + boolean(c.writesOutsideSelection) +
             ", \"FiltersLayerMasks\": " + boolean(c.filtersLayerMasks) +
             ", \"WorksWithBlankData\": " + boolean(c.worksWithBlankData) +
             ", \"DontCopySourceToDestination\": " + boolean(c.dontCopySourceToDestination) + "}";
    }
    j += "\n      ],\n";
    j += "      \"HasTerminology\": {\"ClassID\": " + quoted(d.classId) + ", \"EventID\": " + quoted(d.eventId) +
         ", \"ScopeString\": " + quoted(d.scope) + "},\n";
    j += "      \"Terminology\": {\n        \"Suites\": [\n          {\n";
    j += "            \"Name\": " + quoted(d.category) + ",\n";
    j += "            \"ID\": " + quoted(d.classId) + ",\n";
    j += "            \"Events\": [\n              {\n";
    j += "                \"Name\": " + quoted(d.eventName) + ",\n";
    j += "                \"ClassID\": " + quoted(d.classId) + ",\n";
    j += "                \"EventID\": " + quoted(d.eventId) + ",\n";
    j += "                \"Parameters\": [\n                  {\"Name\": " + quoted(d.parameterName) +
         ", \"Key\": " + quoted(d.parameterKey) + ", \"Type\": " + quoted(d.enumerationType) +
         ", \"Enumerated\": true, \"Optional\": true}\n                ]\n";
    j += "              }\n            ],\n";
    j += "            \"Enumerations\": [\n              {\"ID\": " + quoted(d.enumerationType) + ", \"Enumerators\": [";
    for (std::size_t i = 0; i < d.styles.size(); ++i) {
        j += std::string(i == 0 ? "" : ", ") + "{\"Name\": " + quoted(d.styles[i].name) +
             ", \"ID\": " + quoted(d.styles[i].id) + "}";
    }
    j += "]}\n            ]\n          }\n        ]\n      }\n    }\n  ]\n}\n";
    return j;
}

}  // namespace kovira::resources
