#include "host/simulator/bundle_pipl.h"

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "host/simulator/big_endian_reader.h"
#include "host/simulator/enable_expression.h"
#include "host/simulator/pipl_json_reader.h"
#include "host/simulator/pipl_resource_reader.h"
#include "host/simulator/resource_file_reader.h"
#include "platform/linux/info_plist.h"

namespace kovira::host {

namespace {

// Far beyond any real description; a larger file is refused unread.
constexpr std::uintmax_t kMaxDescriptionBytes = 4 << 20;

std::optional<std::vector<std::uint8_t>> readDescriptionFile(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) {
        return std::nullopt;
    }
    if (!std::filesystem::is_regular_file(status)) {
        throw PiplError(path.string() + " is not a regular file");
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > kMaxDescriptionBytes) {
        throw PiplError(path.string() + " is larger than any plug-in description");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::ifstream file(path, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        throw PiplError("cannot read " + path.string());
    }
    return bytes;
}

std::string optionalText(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "none"; }

template <typename T>
std::string optionalNumber(const std::optional<T>& number) {
    return number ? std::to_string(*number) : "none";
}

std::string casesText(const std::optional<std::array<FilterCaseInfo, kFilterCaseCount>>& cases) {
    if (!cases) {
        return "none";
    }
    std::string text;
    for (const FilterCaseInfo& info : *cases) {
        text += (text.empty() ? "" : " ") + std::to_string(static_cast<int>(info.input)) + "/" +
                std::to_string(static_cast<int>(info.output)) + "/" +
                std::to_string((info.dontCopySourceToDestination ? 1 : 0) | (info.worksWithBlankData ? 2 : 0) |
                               (info.filtersLayerMasks ? 4 : 0) | (info.writesOutsideSelection ? 8 : 0));
    }
    return text;
}

std::string terminologyText(const std::optional<TerminologyInfo>& info) {
    return info ? "'" + info->classId + "' '" + info->eventId + "' \"" + info->scope + "\"" : "none";
}

struct Field {
    const char* name;
    std::function<std::string(const Pipl&)> text;
};

const std::vector<Field>& fields() {
    static const std::vector<Field> list = {
        {"the kind", [](const Pipl& p) { return "'" + p.kind + "'"; }},
        {"the interface version",
         [](const Pipl& p) { return std::to_string(p.versionMajor) + "." + std::to_string(p.versionMinor); }},
        {"the name", [](const Pipl& p) { return "\"" + p.name + "\""; }},
        {"the category", [](const Pipl& p) { return "\"" + p.category + "\""; }},
        {"the Intel entry point", [](const Pipl& p) { return optionalText(p.entryPointIntel64); }},
        {"the ARM entry point", [](const Pipl& p) { return optionalText(p.entryPointArm64); }},
        {"the supported modes", [](const Pipl& p) { return std::to_string(p.modeFlags); }},
        {"the enable expression", [](const Pipl& p) { return optionalText(p.enableExpression); }},
        {"the filter cases", [](const Pipl& p) { return casesText(p.filterCases); }},
        {"the largest height", [](const Pipl& p) { return optionalNumber(p.maxHeight); }},
        {"the largest width", [](const Pipl& p) { return optionalNumber(p.maxWidth); }},
        {"filter layer support", [](const Pipl& p) { return std::string(p.filterLayerSupport ? "yes" : "no"); }},
        {"per-monitor scaling", [](const Pipl& p) { return std::string(p.monitorScalingAware ? "yes" : "no"); }},
        {"the component",
         [](const Pipl& p) {
             return p.component ? std::to_string(p.component->version) + " \"" + p.component->identifier + "\""
                                : std::string("none");
         }},
        {"the terminology's class, event and scope", [](const Pipl& p) { return terminologyText(p.hasTerminology); }},
        {"whether it has terminology", [](const Pipl& p) { return std::string(p.terminology ? "yes" : "no"); }},
    };
    return list;
}

void requireCallable(const Pipl& pipl) {
    if (pipl.kind != "8BFM") {
        throw PiplError("it is of kind '" + pipl.kind + "', not a filter");
    }
    if (pipl.versionMajor != 4) {
        throw PiplError("it is written for filter interface " + std::to_string(pipl.versionMajor) + "." +
                        std::to_string(pipl.versionMinor) + ", not 4");
    }
    const std::optional<std::string> entry = entryPointForThisMachine(pipl);
    if (!entry || entry->empty()) {
        throw PiplError("it names no entry point for this machine's architecture");
    }
    if (pipl.enableExpression) {
        try {
            evaluateEnableExpression(*pipl.enableExpression, ImageState{0, 8});
        } catch (const EnableExpressionError& error) {
            throw PiplError(error.what());
        }
    }
}

}  // namespace

std::filesystem::path bundleExecutable(const std::filesystem::path& bundlePath) {
    const std::filesystem::path macos = bundlePath / "Contents" / "MacOS";
    if (const auto name = readInfoPlistString(bundlePath / "Contents" / "Info.plist", "CFBundleExecutable")) {
        return macos / *name;
    }
    std::error_code error;
    std::filesystem::path only;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(macos, error)) {
        if (entry.is_regular_file()) {
            only = entry.path();
            ++files;
        }
    }
    if (files != 1) {
        throw std::runtime_error("no plug-in executable in " + macos.string());
    }
    return only;
}

Pipl reconcilePipls(const std::optional<Pipl>& resource, const std::optional<Pipl>& json) {
    if (!resource && !json) {
        throw PiplError("it has no PiPL: neither a PiPL resource nor PiPLs.json");
    }
    if (resource && json) {
        for (const Field& field : fields()) {
            const std::string inResource = field.text(*resource);
            const std::string inJson = field.text(*json);
            if (inResource != inJson) {
                throw PiplError(std::string("its PiPL resource and PiPLs.json disagree on ") + field.name +
                                ": " + inResource + " against " + inJson);
            }
        }
    }
    const Pipl& pipl = resource ? *resource : *json;
    requireCallable(pipl);
    return pipl;
}

Pipl readBundlePipl(const std::filesystem::path& bundlePath) {
    const std::filesystem::path resources = bundlePath / "Contents" / "Resources";
    try {
        const std::filesystem::path resourceFile =
            resources / (bundleExecutable(bundlePath).filename().string() + ".rsrc");
        std::optional<Pipl> fromResource;
        if (const auto bytes = readDescriptionFile(resourceFile)) {
            fromResource = readPiplResource(ResourceFile(*bytes));
        }
        std::optional<Pipl> fromJson;
        if (const auto bytes = readDescriptionFile(resources / "PiPLs.json")) {
            fromJson = readPiplJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        }
        return reconcilePipls(fromResource, fromJson);
    } catch (const std::runtime_error& error) {
        throw PiplError("the host would not list the plug-in " + bundlePath.string() + ": " + error.what());
    }
}

}  // namespace kovira::host
