#include "plugin/resources/pipl_resource.h"

#include <functional>
#include <vector>

#include "plugin/resources/byte_sink.h"

namespace kovira::resources {

namespace {

struct Property {
    const char* key;
    std::function<void(ByteSink&)> data;
};

std::uint8_t caseFlags(const FilterCase& filterCase) {
    return static_cast<std::uint8_t>((filterCase.dontCopySourceToDestination ? 1 : 0) |
                                     (filterCase.worksWithBlankData ? 2 : 0) |
                                     (filterCase.filtersLayerMasks ? 4 : 0) |
                                     (filterCase.writesOutsideSelection ? 8 : 0));
}

}  // namespace

std::string piplResource(const PluginDescription& d, const SupportedModes& modes) {
    const std::vector<Property> properties = {
        {"kind", [&](ByteSink& out) { out.fourChar(d.kind); }},
        {"vers", [&](ByteSink& out) { out.u32((std::uint32_t{d.interfaceMajor} << 16) | d.interfaceMinor); }},
        {"name", [&](ByteSink& out) { out.pascal(d.name); }},
        {"catg", [&](ByteSink& out) { out.pascal(d.category); }},
        {"mi64", [&](ByteSink& out) { out.pascal(d.entryPointIntel64); }},
        {"ma64", [&](ByteSink& out) { out.pascal(d.entryPointArm64); }},
        {"mode", [&](ByteSink& out) { out.u16(modes.flags); }},
        {"enbl", [&](ByteSink& out) { out.cString(enableExpression(modes)); }},
        {"fici",
         [&](ByteSink& out) {
             for (const FilterCase& filterCase : d.filterCases) {
                 out.u8(static_cast<std::uint8_t>(filterCase.inputHandling));
                 out.u8(static_cast<std::uint8_t>(filterCase.outputHandling));
                 out.u8(caseFlags(filterCase));
                 out.u8(0);
             }
         }},
        {"ms32",
         [&](ByteSink& out) {
             out.u32(static_cast<std::uint32_t>(d.maxHeight));
             out.u32(static_cast<std::uint32_t>(d.maxWidth));
         }},
        {"flly", [&](ByteSink& out) { out.u8(d.filterLayerSupport ? 0x80 : 0); }},
        {"pmsa", [&](ByteSink& out) { out.u32(d.monitorScalingAware ? 1 : 0); }},
        {"cmpt",
         [&](ByteSink& out) {
             out.u32(d.componentVersionShort);
             out.cString(d.componentIdentifier);
         }},
        {"hstm",
         [&](ByteSink& out) {
             out.u32(0);
             out.fourChar(d.classId);
             out.fourChar(d.eventId);
             out.u16(static_cast<std::uint16_t>(d.terminologyResourceId));
             out.cString(d.scope);
         }},
    };
    ByteSink pipl;
    pipl.u32(0);
    pipl.u32(static_cast<std::uint32_t>(properties.size()));
    for (const Property& property : properties) {
        ByteSink data;
        property.data(data);
        pipl.fourChar("8BIM");
        pipl.fourChar(property.key);
        pipl.u32(0);
        pipl.u32(static_cast<std::uint32_t>(data.size()));
        pipl.raw(data.bytes());
        pipl.padTo(4);
    }
    return pipl.bytes();
}

}  // namespace kovira::resources
