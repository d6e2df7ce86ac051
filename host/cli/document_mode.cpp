// The document modes the command-line host builds, and their host mode numbers.
#include "host/cli/document_mode.h"

#include <array>

namespace kovira::host {
namespace {

struct ModeEntry {
    DocumentMode mode;
    std::string_view name;
    // imageMode at 8, 16 and 32 bits; -1 where the host has no such document.
    std::array<int16, 3> imageModes;
    int16 space;  // -1: no suite space
};

// HSB and HSL have one mode number whatever the depth: the FilterRecord's depth tells.
constexpr std::array<ModeEntry, 10> kModes{{
    {DocumentMode::rgb, "rgb", {plugInModeRGBColor, plugInModeRGB48, plugInModeRGB96}, plugIncolorServicesRGBSpace},
    {DocumentMode::gray, "gray", {plugInModeGrayScale, plugInModeGray16, plugInModeGray32}, plugIncolorServicesGraySpace},
    {DocumentMode::cmyk, "cmyk", {plugInModeCMYKColor, plugInModeCMYK64, -1}, plugIncolorServicesCMYKSpace},
    {DocumentMode::lab, "lab", {plugInModeLabColor, plugInModeLab48, -1}, plugIncolorServicesLabSpace},
    {DocumentMode::hsb, "hsb", {plugInModeHSBColor, plugInModeHSBColor, -1}, plugIncolorServicesHSBSpace},
    {DocumentMode::hsl, "hsl", {plugInModeHSLColor, plugInModeHSLColor, -1}, plugIncolorServicesHSLSpace},
    {DocumentMode::duotone, "duotone", {plugInModeDuotone, plugInModeDuotone16, -1}, plugIncolorServicesGraySpace},
    {DocumentMode::indexed, "indexed", {plugInModeIndexedColor, -1, -1}, -1},
    {DocumentMode::bitmap, "bitmap", {plugInModeBitmap, -1, -1}, -1},
    {DocumentMode::multichannel, "multichannel", {plugInModeMultichannel, plugInModeDeepMultichannel, -1}, -1},
}};

static_assert([] {
    for (std::size_t i = 0; i < kModes.size(); ++i) {
        if (static_cast<std::size_t>(kModes[i].mode) != i) return false;
    }
    return true;
}(), "the table is indexed by DocumentMode");

constexpr std::array<DocumentMode, kModes.size()> kAllModes = [] {
    std::array<DocumentMode, kModes.size()> modes{};
    for (std::size_t i = 0; i < kModes.size(); ++i) modes[i] = kModes[i].mode;
    return modes;
}();

const ModeEntry& entryFor(DocumentMode mode) {
    return kModes[static_cast<std::size_t>(mode)];
}

}  // namespace

std::span<const DocumentMode> allDocumentModes() { return kAllModes; }

std::optional<DocumentMode> parseDocumentMode(std::string_view name) {
    for (const ModeEntry& entry : kModes) {
        if (entry.name == name) return entry.mode;
    }
    return std::nullopt;
}

std::string_view documentModeName(DocumentMode mode) { return entryFor(mode).name; }

std::optional<int16> hostImageMode(DocumentMode mode, int depth) {
    const int column = depth == 8 ? 0 : depth == 16 ? 1 : depth == 32 ? 2 : -1;
    if (column < 0) return std::nullopt;
    const int16 imageMode = entryFor(mode).imageModes[static_cast<std::size_t>(column)];
    if (imageMode < 0) return std::nullopt;
    return imageMode;
}

std::optional<DocumentMode> documentModeForImageMode(int16 imageMode) {
    for (const ModeEntry& entry : kModes) {
        for (int16 candidate : entry.imageModes) {
            if (candidate >= 0 && candidate == imageMode) return entry.mode;
        }
    }
    return std::nullopt;
}

std::optional<int16> suiteSpace(DocumentMode mode) {
    const int16 space = entryFor(mode).space;
    if (space < 0) return std::nullopt;
    return space;
}

}  // namespace kovira::host
