#include "host/simulator/pipl_resource_reader.h"

#include <functional>
#include <map>
#include <set>
#include <string>

#include "host/simulator/big_endian_reader.h"

namespace kovira::host {

namespace {

std::string pascalString(BigEndianReader& data) {
    const std::uint8_t length = data.u8();
    const auto text = data.bytes(length);
    return std::string(text.begin(), text.end());
}

std::string cString(BigEndianReader& data) {
    std::string text;
    for (;;) {
        const std::uint8_t c = data.u8();
        if (c == 0) {
            return text;
        }
        text += static_cast<char>(c);
    }
}

void expectEnd(const BigEndianReader& data) {
    if (data.remaining() != 0) {
        data.fail("has " + std::to_string(data.remaining()) + " bytes after its value");
    }
}

InputHandling inputHandling(BigEndianReader& data) {
    const std::uint8_t code = data.u8();
    if (code > 11 || code == 9) {
        data.fail("has input handling " + std::to_string(code) + ", which the host does not have");
    }
    return static_cast<InputHandling>(code);
}

OutputHandling outputHandling(BigEndianReader& data) {
    const std::uint8_t code = data.u8();
    if (code > 4 && code != 9) {
        data.fail("has output handling " + std::to_string(code) + ", which the host does not have");
    }
    return static_cast<OutputHandling>(code);
}

using PropertyReader = std::function<void(BigEndianReader&, Pipl&)>;

const std::map<std::string, PropertyReader>& propertyReaders() {
    static const std::map<std::string, PropertyReader> readers = {
        {"kind", [](BigEndianReader& d, Pipl& p) { p.kind = d.fourChar(); }},
        {"vers",
         [](BigEndianReader& d, Pipl& p) {
             p.versionMajor = d.u16();
             p.versionMinor = d.u16();
         }},
        {"name", [](BigEndianReader& d, Pipl& p) { p.name = pascalString(d); }},
        {"catg", [](BigEndianReader& d, Pipl& p) { p.category = pascalString(d); }},
        {"mi64", [](BigEndianReader& d, Pipl& p) { p.entryPointIntel64 = pascalString(d); }},
        {"ma64", [](BigEndianReader& d, Pipl& p) { p.entryPointArm64 = pascalString(d); }},
        {"mode", [](BigEndianReader& d, Pipl& p) { p.modeFlags = d.u16(); }},
        {"enbl", [](BigEndianReader& d, Pipl& p) { p.enableExpression = cString(d); }},
        {"fici",
         [](BigEndianReader& d, Pipl& p) {
             std::array<FilterCaseInfo, kFilterCaseCount> cases{};
             for (FilterCaseInfo& info : cases) {
                 info.input = inputHandling(d);
                 info.output = outputHandling(d);
                 const std::uint8_t flags = d.u8();
                 if ((flags & 0xF0) != 0 || d.u8() != 0) {
                     d.fail("has bits set that the host does not define");
                 }
                 info.dontCopySourceToDestination = (flags & 1) != 0;
                 info.worksWithBlankData = (flags & 2) != 0;
                 info.filtersLayerMasks = (flags & 4) != 0;
                 info.writesOutsideSelection = (flags & 8) != 0;
             }
             p.filterCases = cases;
         }},
        {"ms32",
         [](BigEndianReader& d, Pipl& p) {
             p.maxHeight = d.i32();
             p.maxWidth = d.i32();
         }},
        {"flly",
         [](BigEndianReader& d, Pipl& p) {
             const std::uint8_t flags = d.u8();
             if ((flags & 0x7F) != 0) {
                 d.fail("has bits set that the host does not define");
             }
             p.filterLayerSupport = flags != 0;
         }},
        {"pmsa", [](BigEndianReader& d, Pipl& p) { p.monitorScalingAware = d.u32() != 0; }},
        {"cmpt",
         [](BigEndianReader& d, Pipl& p) {
             ComponentInfo component;
             component.version = d.u32();
             component.identifier = cString(d);
             p.component = component;
         }},
        {"hstm",
         [](BigEndianReader& d, Pipl& p) {
             if (d.u32() != 0) {
                 d.fail("has a version other than 0");
             }
             TerminologyInfo info;
             info.classId = d.fourChar();
             info.eventId = d.fourChar();
             d.i16();  // the aete's id: used by readPiplResource
             info.scope = cString(d);
             p.hasTerminology = info;
         }},
    };
    return readers;
}

constexpr std::int16_t kNoTerminology = -1;

struct Properties {
    Pipl pipl;
    std::int16_t terminologyId = kNoTerminology;
};

Properties readProperties(std::span<const std::uint8_t> bytes) {
    BigEndianReader list(bytes, "the PiPL resource");
    if (list.u32() != 0) {
        list.fail("has a version other than 0");
    }
    const std::uint32_t count = list.u32();
    Properties result;
    std::set<std::string> seen;
    for (std::uint32_t index = 0; index < count; ++index) {
        const std::string vendor = list.fourChar();
        const std::string key = list.fourChar();
        list.u32();  // id
        const std::uint32_t length = list.u32();
        const auto data = list.bytes(length);
        list.skip((4 - length % 4) % 4);
        // Other vendors' properties are theirs; the host reads its own.
        if (vendor != "8BIM") {
            continue;
        }
        if (!seen.insert(key).second) {
            list.fail("has property '" + key + "' twice");
        }
        const auto reader = propertyReaders().find(key);
        if (reader == propertyReaders().end()) {
            continue;
        }
        BigEndianReader property(data, "property '" + key + "' of the PiPL resource");
        reader->second(property, result.pipl);
        if (key == "hstm") {
            BigEndianReader id(data.subspan(12), "property 'hstm' of the PiPL resource");
            result.terminologyId = id.i16();
        }
        expectEnd(property);
    }
    expectEnd(list);
    return result;
}

}  // namespace

Pipl parsePiplProperties(std::span<const std::uint8_t> bytes) { return readProperties(bytes).pipl; }

Pipl readPiplResource(const ResourceFile& resources) {
    const std::vector<std::int16_t> ids = resources.ids("PiPL");
    if (ids.size() != 1) {
        throw PiplError("the resource file holds " + std::to_string(ids.size()) +
                        " PiPL resources; the host takes a bundle's filter from exactly one");
    }
    Properties properties = readProperties(*resources.find("PiPL", ids.front()));
    properties.pipl.terminology = properties.pipl.hasTerminology
                                      ? resources.find("aete", properties.terminologyId) != nullptr
                                      : !resources.ids("aete").empty();
    return properties.pipl;
}

}  // namespace kovira::host
