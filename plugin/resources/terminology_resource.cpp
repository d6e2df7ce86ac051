#include "plugin/resources/terminology_resource.h"

#include "plugin/resources/byte_sink.h"

namespace kovira::resources {

namespace {

std::uint16_t bit(bool set, int position) { return static_cast<std::uint16_t>(set ? 1u << position : 0u); }

// Bit positions of the terminology format's flag words.
std::uint16_t flagBits(const ReplyFlags& f) {
    return static_cast<std::uint16_t>(bit(f.optional, 15) | bit(f.listOfItems, 14) | bit(f.enumerated, 13) |
                                      bit(f.tightBindingFunction, 12) | bit(f.nonVerbEvent, 3));
}

std::uint16_t flagBits(const DirectParameterFlags& f) {
    return static_cast<std::uint16_t>(bit(f.optional, 15) | bit(f.listOfItems, 14) | bit(f.enumerated, 13) |
                                      bit(f.changesState, 12));
}

std::uint16_t flagBits(const ParameterFlags& f) {
    return static_cast<std::uint16_t>(bit(f.optional, 15) | bit(f.listOfItems, 14) | bit(f.enumerated, 13) |
                                      bit(f.labeled, 3) | bit(f.feminine, 2) | bit(f.masculine, 1) | bit(f.plural, 0));
}

void align(ByteSink& out) { out.padTo(2); }

}  // namespace

std::string terminologyResource(const PluginDescription& d) {
    ByteSink out;
    out.u8(d.terminologyMajorVersion);  // BCD
    out.u8(d.terminologyMinorVersion);
    out.u16(static_cast<std::uint16_t>(d.terminologyLanguage));
    out.u16(static_cast<std::uint16_t>(d.terminologyScript));
    out.u16(1);  // suites

    out.pascal(d.category);
    out.pascal("");
    align(out);
    out.fourChar(d.classId);
    out.u16(static_cast<std::uint16_t>(d.suiteLevel));
    out.u16(static_cast<std::uint16_t>(d.suiteVersion));

    out.u16(1);  // events
    out.pascal(d.eventName);
    out.pascal("");
    align(out);
    out.fourChar(d.classId);
    out.fourChar(d.eventId);
    out.fourChar(d.replyType);
    out.pascal("");
    align(out);
    out.u16(flagBits(d.replyFlags));
    out.fourChar(d.directParameterType);
    out.pascal("");
    align(out);
    out.u16(flagBits(d.directParameterFlags));
    out.u16(1);  // further parameters
    out.pascal(d.parameterName);
    align(out);
    out.fourChar(d.parameterKey);
    out.fourChar(d.enumerationType);
    out.pascal("");
    align(out);
    out.u16(flagBits(d.parameterFlags));

    out.u16(0);  // classes
    out.u16(0);  // comparison operators
    out.u16(1);  // enumerations
    out.fourChar(d.enumerationType);
    out.u16(static_cast<std::uint16_t>(d.styles.size()));
    for (const AppStyle& style : d.styles) {
        out.pascal(style.word);
        align(out);
        out.fourChar(style.code);
        out.pascal("");
        align(out);
    }
    return out.bytes();
}

}  // namespace kovira::resources
