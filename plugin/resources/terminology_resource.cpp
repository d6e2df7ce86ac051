#include "plugin/resources/terminology_resource.h"

#include "plugin/resources/byte_sink.h"

namespace kovira::resources {

namespace {

// Flag bits of the terminology format, most significant first.
constexpr std::uint16_t kOptional = 0x8000;
constexpr std::uint16_t kEnumerated = 0x2000;
constexpr std::uint16_t kChangesState = 0x1000;

void align(ByteSink& out) { out.padTo(2); }

}  // namespace

std::string terminologyResource(const PluginDescription& d) {
    ByteSink out;
    out.u8(0x01);  // version 1.0, BCD
    out.u8(0x00);
    out.u16(0);  // English
    out.u16(0);  // Roman script
    out.u16(1);  // suites

    out.pascal(d.category);
    out.pascal("");
    align(out);
    out.fourChar(d.classId);
    out.u16(1);  // level
    out.u16(1);  // version

    out.u16(1);  // events
    out.pascal(d.eventName);
    out.pascal("");
    align(out);
    out.fourChar(d.classId);
    out.fourChar(d.eventId);
    out.fourChar("null");  // no reply
    out.pascal("");
    align(out);
    out.u16(kOptional);
    out.fourChar("#ImR");  // the direct parameter: the image filtered
    out.pascal("");
    align(out);
    out.u16(kOptional | kChangesState);
    out.u16(1);  // further parameters
    out.pascal(d.parameterName);
    align(out);
    out.fourChar(d.parameterKey);
    out.fourChar(d.enumerationType);
    out.pascal("");
    align(out);
    out.u16(kOptional | kEnumerated);

    out.u16(0);  // classes
    out.u16(0);  // comparison operators
    out.u16(1);  // enumerations
    out.fourChar(d.enumerationType);
    out.u16(static_cast<std::uint16_t>(d.styles.size()));
    for (const Enumerator& style : d.styles) {
        out.pascal(style.name);
        align(out);
        out.fourChar(style.id);
        out.pascal("");
        align(out);
    }
    return out.bytes();
}

}  // namespace kovira::resources
