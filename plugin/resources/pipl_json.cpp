#include "plugin/resources/pipl_json.h"

#include <stdexcept>

#include "exchange/color_format.h"
#include "plugin/resources/json_value.h"

namespace kovira::resources {

namespace {

using Array = JsonValue::Array;
using Object = JsonValue::Object;

JsonValue number(std::int64_t value) { return JsonValue(value); }

// The JSON's word for the resource's plug-in kind.
const char* kindWord(FourChar kind) {
    if (kind != "8BFM") {
        throw std::invalid_argument("no JSON kind for " + std::string(kind));
    }
    return "Filter";
}

// The handling words: the resource's code names with the host's "In"/"Out" prefix.
std::string handlingWord(const char* prefix, Handling handling) {
    return std::string(prefix) + (handling == Handling::cantFilter ? "CantFilter" : "StraightData");
}

JsonValue filterCase(const FilterCase& c) {
    return Object{{"InputHandling", handlingWord("In", c.inputHandling)},
                  {"OutputHandling", handlingWord("Out", c.outputHandling)},
                  {"WriteOutsideSelection", c.writesOutsideSelection},
                  {"FiltersLayerMasks", c.filtersLayerMasks},
                  {"WorksWithBlankData", c.worksWithBlankData},
                  {"DontCopySourceToDestination", c.dontCopySourceToDestination}};
}

JsonValue event(const PluginDescription& d) {
    const ReplyFlags& reply = d.replyFlags;
    const DirectParameterFlags& direct = d.directParameterFlags;
    const ParameterFlags& parameter = d.parameterFlags;
    return Object{
        {"EventName", d.eventName},
        {"EventDescription", ""},
        {"ClassID", d.classId},
        {"EventType", d.eventId},
        {"ReplyType", d.replyType},
        {"ReplyDescription", ""},
        {"ReplyFlagBits", Object{{"ReplyOptional", reply.optional},
                                 {"ListOfItems", reply.listOfItems},
                                 {"Enumerated", reply.enumerated},
                                 {"TightBindingFunction", reply.tightBindingFunction},
                                 {"NonVerbEvent", reply.nonVerbEvent}}},
        {"DirectParamType", d.directParameterType},
        {"DirectParamDescription", ""},
        {"DirectParamFlagBits", Object{{"DirectParamOptional", direct.optional},
                                       {"ListOfItems", direct.listOfItems},
                                       {"Enumerated", direct.enumerated},
                                       {"ChangesState", direct.changesState}}},
        {"Parameters", Array{Object{{"ParamName", d.parameterName},
                                    {"ParamKeyword", d.parameterKey},
                                    {"ParamType", d.enumerationType},
                                    {"ParamDescription", ""},
                                    {"ParamFlagBits", Object{{"Optional", parameter.optional},
                                                             {"ListOfItems", parameter.listOfItems},
                                                             {"Enumerated", parameter.enumerated},
                                                             {"LabeledParam", parameter.labeled},
                                                             {"Feminine", parameter.feminine},
                                                             {"Masculine", parameter.masculine},
                                                             {"Plural", parameter.plural}}}}}},
    };
}

JsonValue suite(const PluginDescription& d) {
    Array enumerators;
    for (const AppStyle& style : d.styles) {
        enumerators.push_back(Object{{"EnumName", style.word}, {"EnumKeyword", style.code}, {"EnumDescription", ""}});
    }
    // The host's published schema spells the suite's keys "Suite...", its sample
    // filters "Suit..."; a reader may know only one, and extra keys are allowed.
    return Object{
        {"SuiteName", d.category},
        {"SuitName", d.category},
        {"SuiteDescription", ""},
        {"SuitDescription", ""},
        {"SuiteID", d.classId},
        {"SuitID", d.classId},
        {"SuiteLevel", number(d.suiteLevel)},
        {"SuitLevel", number(d.suiteLevel)},
        {"SuiteVersion", number(d.suiteVersion)},
        {"SuitVersion", number(d.suiteVersion)},
        {"Events", Array{event(d)}},
        {"Enumerations", Array{Object{{"EnumID", d.enumerationType}, {"Enumerators", enumerators}}}},
    };
}

}  // namespace

std::string piplJson(const PluginDescription& d, const SupportedModes& modes) {
    Object supported;
    for (const ImageMode& mode : imageModes()) {
        if (!mode.flagKey.empty()) {
            supported.emplace_back(mode.flagKey, (modes.flags & modeFlag(mode.flagMode)) != 0);
        }
    }
    Array cases;
    for (const FilterCase& c : d.filterCases) {
        cases.push_back(filterCase(c));
    }
    const JsonValue pipl = Object{
        {"Kind", kindWord(d.kind)},
        {"Name", d.name},
        {"Category", d.category},
        {"Version", number(d.interfaceMajor)},
        {"SubVersion", number(d.interfaceMinor)},
        {"CodeMacARM64", d.entryPointArm64},
        {"CodeMacIntel64", d.entryPointIntel64},
        {"SupportedModes", supported},
        {"EnableInfo", enableExpression(modes)},
        {"PlugInMaxSize", Array{number(d.maxHeight), number(d.maxWidth)}},
        {"FilterLayerSupport", d.filterLayerSupport},
        {"MonitorScalingAware", d.monitorScalingAware},
        {"ComponentVersionShortNum", number(d.componentVersionShort)},
        {"ComponentVersionMinorRevNum", number(d.componentVersionMinor)},
        {"ComponentVersionDotRevNum", number(d.componentVersionDot)},
        {"ComponentName", d.componentIdentifier},
        {"FilterCaseInfo", cases},
        {"HasTerminology", Object{{"ClassID", d.classId}, {"EventID", d.eventId}, {"ScopeString", d.scope}}},
        {"Terminology", Object{{"MajorVersion", number(d.terminologyMajorVersion)},
                               {"MinorVersion", number(d.terminologyMinorVersion)},
                               {"Language", number(d.terminologyLanguage)},
                               {"ScriptCode", number(d.terminologyScript)},
                               {"Suites", Array{suite(d)}}}},
    };
    return JsonValue(Object{{"PiPLs", Array{pipl}}}).text();
}

}  // namespace kovira::resources
