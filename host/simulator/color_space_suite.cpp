// The simulated host's colour conversions. Every conversion goes through
// RGB in double precision; Lab and CMYK through LittleCMS.
//
// Working-colour encodings (8-bit / 16-bit, the 16-bit range is 0..32768):
//   RGB, HSB, HSL: each component 0..255 / 0..32768 for 0..1; hue as a
//                  fraction of the circle, the top value meaning 360 degrees.
//   Lab:           L 0..255 / 0..32768 for 0..100; a and b offset by
//                  128 / 16384, one step per unit / 128 steps per unit.
//   CMYK:          0 no ink .. 255 / 32768 full ink.
//   Gray:          luminance, 0 black .. 255 / 32768 white, in component 3.
#include "host/simulator/color_space_suite.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#ifndef KOVIRA_CMYK_PROFILE
#error "KOVIRA_CMYK_PROFILE must name the CMYK profile the host converts with"
#endif

namespace kovira::host {

namespace {

struct Rgb {
    double r;
    double g;
    double b;
};

struct ProfileCloser {
    void operator()(void* profile) const noexcept { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* transform) const noexcept { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

Profile requireProfile(cmsHPROFILE profile, const std::string& what) {
    if (profile == nullptr) {
        throw std::runtime_error("cannot open the colour profile " + what);
    }
    return Profile(profile);
}

Transform makeTransform(const Profile& from, cmsUInt32Number fromFormat, const Profile& to,
                        cmsUInt32Number toFormat) {
    // No cache: the transforms are shared by every thread that converts.
    cmsHTRANSFORM transform = cmsCreateTransform(from.get(), fromFormat, to.get(), toFormat,
                                                 INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    if (transform == nullptr) {
        throw std::runtime_error("cannot create a colour transform");
    }
    return Transform(transform);
}

struct Transforms {
    Transform labToRgb;
    Transform rgbToLab;
    Transform cmykToRgb;
    Transform rgbToCmyk;
};

Transforms createTransforms() {
    const Profile srgb = requireProfile(cmsCreate_sRGBProfile(), "sRGB");
    const Profile lab = requireProfile(cmsCreateLab4Profile(cmsD50_xyY()), "Lab D50");
    const Profile cmyk = requireProfile(cmsOpenProfileFromFile(KOVIRA_CMYK_PROFILE, "r"), KOVIRA_CMYK_PROFILE);
    Transforms transforms;
    transforms.labToRgb = makeTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_DBL);
    transforms.rgbToLab = makeTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL);
    transforms.cmykToRgb = makeTransform(cmyk, TYPE_CMYK_DBL, srgb, TYPE_RGB_DBL);
    transforms.rgbToCmyk = makeTransform(srgb, TYPE_RGB_DBL, cmyk, TYPE_CMYK_DBL);
    return transforms;
}

const Transforms& transforms() {
    static const Transforms created = createTransforms();  // initialised once, thread-safe
    return created;
}

template <typename Color>
using Component = std::remove_extent_t<Color>;

template <typename Color>
constexpr double kTop = sizeof(Component<Color>) == 1 ? 255.0 : 32768.0;

template <typename Color>
constexpr double kLabOffset = sizeof(Component<Color>) == 1 ? 128.0 : 16384.0;

template <typename Color>
constexpr double kLabStepsPerUnit = sizeof(Component<Color>) == 1 ? 1.0 : 128.0;

template <typename Color>
double unit(const Color& color, int component) {
    return static_cast<double>(color[component]) / kTop<Color>;
}

template <typename Color>
Component<Color> quantize(double value) {
    const double scaled = std::clamp(value, 0.0, kTop<Color>);
    return static_cast<Component<Color>>(scaled + 0.5);
}

template <typename Color>
void setUnit(Color& color, int component, double value) {
    color[component] = quantize<Color>(value * kTop<Color>);
}

double clampUnit(double value) {
    return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
}

Rgb clampRgb(Rgb rgb) {
    return {clampUnit(rgb.r), clampUnit(rgb.g), clampUnit(rgb.b)};
}

// Hue in turns (0..1) from RGB; 0 for grays.
double hueOf(const Rgb& rgb, double high, double span) {
    if (span <= 0.0) {
        return 0.0;
    }
    double sixths;
    if (high == rgb.r) {
        sixths = (rgb.g - rgb.b) / span;
        if (sixths < 0.0) {
            sixths += 6.0;
        }
    } else if (high == rgb.g) {
        sixths = (rgb.b - rgb.r) / span + 2.0;
    } else {
        sixths = (rgb.r - rgb.g) / span + 4.0;
    }
    return sixths / 6.0;
}

// RGB from a hue and the chroma spread over [low, low + chroma].
Rgb fromHue(double hue, double chroma, double low) {
    double sixths = (hue - std::floor(hue)) * 6.0;
    const double rising = chroma * (1.0 - std::fabs(std::fmod(sixths, 2.0) - 1.0));
    Rgb rgb{};
    switch (static_cast<int>(sixths)) {
    case 0: rgb = {chroma, rising, 0.0}; break;
    case 1: rgb = {rising, chroma, 0.0}; break;
    case 2: rgb = {0.0, chroma, rising}; break;
    case 3: rgb = {0.0, rising, chroma}; break;
    case 4: rgb = {rising, 0.0, chroma}; break;
    default: rgb = {chroma, 0.0, rising}; break;
    }
    return {rgb.r + low, rgb.g + low, rgb.b + low};
}

template <typename Color>
Rgb hsbToRgb(const Color& color) {
    const double saturation = unit(color, 2);
    const double brightness = unit(color, 3);
    const double chroma = brightness * saturation;
    return fromHue(unit(color, 1), chroma, brightness - chroma);
}

template <typename Color>
void rgbToHsb(const Rgb& rgb, Color& color) {
    const double high = std::max({rgb.r, rgb.g, rgb.b});
    const double span = high - std::min({rgb.r, rgb.g, rgb.b});
    setUnit(color, 1, hueOf(rgb, high, span));
    setUnit(color, 2, high > 0.0 ? span / high : 0.0);
    setUnit(color, 3, high);
}

template <typename Color>
Rgb hslToRgb(const Color& color) {
    const double saturation = unit(color, 2);
    const double lightness = unit(color, 3);
    const double chroma = (1.0 - std::fabs(2.0 * lightness - 1.0)) * saturation;
    return fromHue(unit(color, 1), chroma, lightness - chroma / 2.0);
}

template <typename Color>
void rgbToHsl(const Rgb& rgb, Color& color) {
    const double high = std::max({rgb.r, rgb.g, rgb.b});
    const double low = std::min({rgb.r, rgb.g, rgb.b});
    const double span = high - low;
    const double lightness = (high + low) / 2.0;
    const double divisor = 1.0 - std::fabs(2.0 * lightness - 1.0);
    setUnit(color, 1, hueOf(rgb, high, span));
    setUnit(color, 2, divisor > 0.0 ? span / divisor : 0.0);
    setUnit(color, 3, lightness);
}

// Rec. 601 luma weights.
double luminance(const Rgb& rgb) {
    return 0.299 * rgb.r + 0.587 * rgb.g + 0.114 * rgb.b;
}

// Scratch space reused from call to call: the suite is called once per row.
std::vector<cmsCIELab>& labScratch(int count) {
    static thread_local std::vector<cmsCIELab> lab;
    lab.resize(static_cast<std::size_t>(count));
    return lab;
}

std::vector<double>& cmykScratch(int count) {
    static thread_local std::vector<double> cmyk;
    cmyk.resize(static_cast<std::size_t>(count) * 4);
    return cmyk;
}

template <typename Color>
void toRgb(int16 space, const Color* colors, int count, std::vector<Rgb>& rgb) {
    rgb.resize(static_cast<std::size_t>(count));
    switch (space) {
    case plugIncolorServicesRGBSpace:
        for (int i = 0; i < count; ++i) {
            rgb[i] = {unit(colors[i], 1), unit(colors[i], 2), unit(colors[i], 3)};
        }
        break;
    case plugIncolorServicesHSBSpace:
        for (int i = 0; i < count; ++i) {
            rgb[i] = hsbToRgb(colors[i]);
        }
        break;
    case plugIncolorServicesHSLSpace:
        for (int i = 0; i < count; ++i) {
            rgb[i] = hslToRgb(colors[i]);
        }
        break;
    case plugIncolorServicesGraySpace:
        for (int i = 0; i < count; ++i) {
            const double gray = unit(colors[i], 3);
            rgb[i] = {gray, gray, gray};
        }
        break;
    case plugIncolorServicesLabSpace: {
        std::vector<cmsCIELab>& lab = labScratch(count);
        for (int i = 0; i < count; ++i) {
            lab[i].L = unit(colors[i], 1) * 100.0;
            lab[i].a = (colors[i][2] - kLabOffset<Color>) / kLabStepsPerUnit<Color>;
            lab[i].b = (colors[i][3] - kLabOffset<Color>) / kLabStepsPerUnit<Color>;
        }
        cmsDoTransform(transforms().labToRgb.get(), lab.data(), rgb.data(), static_cast<cmsUInt32Number>(count));
        break;
    }
    case plugIncolorServicesCMYKSpace: {
        std::vector<double>& cmyk = cmykScratch(count);
        for (int i = 0; i < count; ++i) {
            for (int c = 0; c < 4; ++c) {
                cmyk[static_cast<std::size_t>(i) * 4 + c] = unit(colors[i], c) * 100.0;
            }
        }
        cmsDoTransform(transforms().cmykToRgb.get(), cmyk.data(), rgb.data(), static_cast<cmsUInt32Number>(count));
        break;
    }
    default:
        break;
    }
    for (Rgb& value : rgb) {
        value = clampRgb(value);
    }
}

template <typename Color>
void fromRgb(int16 space, const std::vector<Rgb>& rgb, Color* colors, int count) {
    switch (space) {
    case plugIncolorServicesRGBSpace:
        for (int i = 0; i < count; ++i) {
            setUnit(colors[i], 1, rgb[i].r);
            setUnit(colors[i], 2, rgb[i].g);
            setUnit(colors[i], 3, rgb[i].b);
        }
        break;
    case plugIncolorServicesHSBSpace:
        for (int i = 0; i < count; ++i) {
            rgbToHsb(rgb[i], colors[i]);
        }
        break;
    case plugIncolorServicesHSLSpace:
        for (int i = 0; i < count; ++i) {
            rgbToHsl(rgb[i], colors[i]);
        }
        break;
    case plugIncolorServicesGraySpace:
        for (int i = 0; i < count; ++i) {
            setUnit(colors[i], 3, luminance(rgb[i]));
        }
        break;
    case plugIncolorServicesLabSpace: {
        std::vector<cmsCIELab>& lab = labScratch(count);
        cmsDoTransform(transforms().rgbToLab.get(), rgb.data(), lab.data(), static_cast<cmsUInt32Number>(count));
        for (int i = 0; i < count; ++i) {
            setUnit(colors[i], 1, lab[i].L / 100.0);
            colors[i][2] = quantize<Color>(lab[i].a * kLabStepsPerUnit<Color> + kLabOffset<Color>);
            colors[i][3] = quantize<Color>(lab[i].b * kLabStepsPerUnit<Color> + kLabOffset<Color>);
        }
        break;
    }
    case plugIncolorServicesCMYKSpace: {
        std::vector<double>& cmyk = cmykScratch(count);
        cmsDoTransform(transforms().rgbToCmyk.get(), rgb.data(), cmyk.data(), static_cast<cmsUInt32Number>(count));
        for (int i = 0; i < count; ++i) {
            for (int c = 0; c < 4; ++c) {
                setUnit(colors[i], c, cmyk[static_cast<std::size_t>(i) * 4 + c] / 100.0);
            }
        }
        break;
    }
    default:
        break;
    }
}

bool isSpace(int16 space) {
    return space >= plugIncolorServicesRGBSpace && space <= plugIncolorServicesHSLSpace;
}

template <typename Color>
void convertAll(int16 inputSpace, int16 outputSpace, Color* colors, int count) {
    // An unknown space or an identity leaves the colours as they are.
    if (count <= 0 || colors == nullptr || inputSpace == outputSpace || !isSpace(inputSpace) ||
        !isSpace(outputSpace)) {
        return;
    }
    static thread_local std::vector<Rgb> rgb;
    toRgb(inputSpace, colors, count, rgb);
    fromRgb(outputSpace, rgb, colors, count);
}

}  // namespace

void convertColors(int16 inputSpace, int16 outputSpace, Color8* colors, int count) {
    convertAll(inputSpace, outputSpace, colors, count);
}

void convertColors(int16 inputSpace, int16 outputSpace, Color16* colors, int count) {
    convertAll(inputSpace, outputSpace, colors, count);
}

}  // namespace kovira::host
