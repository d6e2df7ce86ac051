// The built bundle as a host reads it, through scripts/check-bundle's own
// reader: the PiPL and terminology agree with the plug-in's description, its
// descriptor codes and the exchange's mode table, and damaged bundles fail.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "exchange/color_format.h"
#include "host/simulator/enable_expression.h"
#include "kovira/build_config.h"
#include "plugin/resources/plugin_description.h"
#include "plugin/retouch_style.h"
#include "tests/support/file_text.h"
#include "tests/support/temporary_directory.h"

namespace kovira {
namespace {

namespace fs = std::filesystem;
using resources::kPluginDescription;

struct CheckResult {
    int exitCode = -1;
    std::string output;  // the dump and the faults
};

// One run of the check, started at once; finish() waits for it. Several can run
// side by side: each writes little, so none blocks on its pipe while waiting its turn.
class BundleCheckRun {
public:
    explicit BundleCheckRun(const fs::path& bundle, bool dumped = false)
        : pipe_(popen((std::string(KOVIRA_CHECK_BUNDLE) + (dumped ? " --dump '" : " '") + bundle.string() + "' 2>&1")
                          .c_str(),
                      "r")) {}
    BundleCheckRun(const BundleCheckRun&) = delete;
    BundleCheckRun& operator=(const BundleCheckRun&) = delete;
    BundleCheckRun(BundleCheckRun&&) = default;
    ~BundleCheckRun() { finish(); }

    CheckResult finish() {
        CheckResult result;
        if (pipe_ == nullptr) {
            return result;
        }
        std::array<char, 4096> buffer{};
        std::size_t got = 0;
        while ((got = fread(buffer.data(), 1, buffer.size(), pipe_.get())) > 0) {
            result.output.append(buffer.data(), got);
        }
        const int status = pclose(pipe_.release());
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

private:
    struct Closer {
        void operator()(FILE* pipe) const { pclose(pipe); }
    };
    std::unique_ptr<FILE, Closer> pipe_;
};

CheckResult checkBundle(const fs::path& bundle, bool dumped = false) { return BundleCheckRun(bundle, dumped).finish(); }

// "name value" lines of the dump; names that repeat keep every value, in order.
std::multimap<std::string, std::string> dumpOf(const std::string& output) {
    std::multimap<std::string, std::string> fields;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        if (space != std::string::npos) {
            fields.emplace(line.substr(0, space), line.substr(space + 1));
        }
    }
    return fields;
}

std::string codeText(std::uint32_t code) {
    return {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
            static_cast<char>(code)};
}

class BuiltBundle : public ::testing::Test {
protected:
    void SetUp() override {
        const CheckResult result = checkBundle(KOVIRA_PLUGIN_BUNDLE_DIR, true);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        fields_ = dumpOf(result.output);
    }
    std::string field(const std::string& name) const {
        const auto found = fields_.find(name);
        return found == fields_.end() ? "(missing)" : found->second;
    }

    std::multimap<std::string, std::string> fields_;
};

// What this shows: every PiPL property and the terminology, as an independent
// reader decodes them, hold what the description and the descriptor codes say.
TEST_F(BuiltBundle, PropertiesMatchTheDescription) {
    const auto& d = kPluginDescription;
    const std::pair<std::string, std::string> expected[] = {
        {"plist.CFBundleIdentifier", kBundleIdentifier},
        {"pipl.kind", std::string(d.kind)},
        {"pipl.vers", std::to_string(d.interfaceMajor) + "." + std::to_string(d.interfaceMinor)},
        {"pipl.name", std::string(d.name)},
        {"pipl.catg", std::string(d.category)},
        {"pipl.mi64", "PluginMain"},
        {"pipl.ma64", "PluginMain"},
        {"pipl.ms32", std::to_string(d.maxHeight) + " " + std::to_string(d.maxWidth)},
        {"pipl.flly", "0x80"},
        {"pipl.pmsa", "1"},
        {"pipl.cmpt", std::to_string(kVersionMajor) + " " + std::string(d.componentIdentifier)},
        {"pipl.hstm", std::string(d.classId) + " " + std::string(d.eventId) + " " +
                          std::to_string(d.terminologyResourceId) + " " + kBundleIdentifier},
        {"aete.parameter", codeText(kRetouchStyleKey) + " " + codeText(kRetouchStyleType) + " 0xa000 " +
                               std::string(d.parameterName)},
        {"aete.enumeration", codeText(kRetouchStyleType) + " " + codeText(kRetouchStyleNatural) + "=natural " +
                                 codeText(kRetouchStyleFashion) + "=fashion"},
        {"aete.event", std::string(d.classId) + " " + std::string(d.eventId) + " null 0x0000 #ImR 0xb000 " +
                           std::string(d.eventName)},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(field(name), value) << name;
    }
    EXPECT_EQ(fields_.count("rsrc.resource"), 2u);
    // Straight colour planes in every case; the whole outRect is written, so no copy first.
    for (int filterCase = 0; filterCase < 7; ++filterCase) {
        EXPECT_EQ(field("pipl.fici." + std::to_string(filterCase)), "1 1 1 0") << "case " << filterCase;
    }
}

// What this shows: read by the simulated host's evaluator, which knows only
// the mode names the host's own filters spell, the menu item is enabled for
// every mode the exchange takes; the one more it enables by depth (32-bit
// gray) gets the plug-in's own refusal; and a mode flag is set exactly when
// one of its depths is taken.
TEST_F(BuiltBundle, ModesAgreeWithTheModeTable) {
    const std::string enable = field("pipl.enbl");
    const unsigned flags = std::stoul(field("pipl.mode"), nullptr, 16);
    std::array<bool, 16> flagWanted{};
    std::vector<std::int16_t> enabledButRefused;
    for (const ImageMode& mode : imageModes()) {
        const bool taken = !formatForMode(mode.imageMode).refused();
        const auto flag = static_cast<std::size_t>(mode.flagMode);
        const bool enabled = (flags & (0x8000u >> flag)) != 0 &&
                             host::evaluateEnableExpression(enable, host::ImageState{mode.imageMode, mode.depth});
        if (taken) {
            EXPECT_TRUE(enabled) << "mode " << mode.imageMode << " at " << mode.depth << " bits in " << enable;
        } else if (enabled) {
            enabledButRefused.push_back(mode.imageMode);
        }
        flagWanted[flag] = flagWanted[flag] || taken;
    }
    EXPECT_EQ(enabledButRefused, std::vector<std::int16_t>{plugInModeGray32});
    for (std::size_t bit = 0; bit < flagWanted.size(); ++bit) {
        EXPECT_EQ((flags & (0x8000u >> bit)) != 0, flagWanted[bit]) << "mode flag " << bit;
    }
}

std::uint32_t bigEndianAt(const std::string& bytes, std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) |
           static_cast<unsigned char>(bytes[at + 3]);
}

void replaceIn(const fs::path& file, const std::string& from, const std::string& to) {
    std::string text = test::readFile(file);
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << file;
    text.replace(at, from.size(), to);
    test::writeFile(file, text);
}

// In the terminology, a reply or direct-parameter type is followed by an empty
// description, its alignment and the flag word; this sets the flags' high byte.
void setFlagsAfter(std::string& bytes, const std::string& type, char highByte) {
    const std::size_t at = bytes.find(type + '\0');
    ASSERT_NE(at, std::string::npos) << type;
    std::size_t flags = at + type.size() + 1;
    // The terminology starts at an even offset in the file, so its alignment holds here too.
    if (flags % 2 != 0) {
        ++flags;
    }
    bytes[flags] = highByte;
}

// What this shows: the check fails a bundle a host would not list or would misread.
TEST(BundleCheck, DamagedBundlesFail) {
    using Damage = std::function<void(const fs::path& contents)>;
    const auto rsrc = [](const fs::path& contents) { return contents / "Resources" / "KoviraPlugin.rsrc"; };
    const auto patchRsrc = [&](const fs::path& contents, auto change) {
        std::string bytes = test::readFile(rsrc(contents));
        change(bytes, bigEndianAt(bytes, 4));
        test::writeFile(rsrc(contents), bytes);
    };
    // The same text changed in both forms, so that they still agree; the resource's keeps its length.
    const auto inBoth = [&](const std::string& from, const std::string& to) {
        return [&, from, to](const fs::path& c) {
            replaceIn(c / "Resources" / "PiPLs.json", from, to);
            patchRsrc(c, [&](std::string& b, std::uint32_t) {
                const std::size_t at = b.find(from);
                ASSERT_NE(at, std::string::npos) << from;
                b.replace(at, from.size(), to);
            });
        };
    };
    // The data of a resource property, after its vendor, key, id and length.
    const auto patchProperty = [&](const fs::path& c, const std::string& key, const std::string& data) {
        patchRsrc(c, [&](std::string& b, std::uint32_t) {
            const std::size_t at = b.find("8BIM" + key);
            ASSERT_NE(at, std::string::npos) << key;
            b.replace(at + 16, data.size(), data);
        });
    };
    const struct {
        const char* name;
        Damage damage;
        const char* said;
    } cases[] = {
        {"PkgInfo of another kind", [](const fs::path& c) { test::writeFile(c / "PkgInfo", "APPL????"); }, "PkgInfo"},
        {"no CFBundleSignature",
         [](const fs::path& c) { replaceIn(c / "Info.plist", "<key>CFBundleSignature</key>", "<key>Signature</key>"); },
         "CFBundleSignature"},
        {"no resource file", [&](const fs::path& c) { fs::remove(rsrc(c)); }, "KoviraPlugin.rsrc"},
        {"resource file cut short",
         [&](const fs::path& c) { patchRsrc(c, [](std::string& b, std::uint32_t) { b.resize(b.size() - 3); }); },
         "map"},
        {"map offset one off",
         [&](const fs::path& c) { patchRsrc(c, [](std::string& b, std::uint32_t) { b[7] = static_cast<char>(b[7] + 1); }); },
         "resource"},
        {"reference past the data",
         [&](const fs::path& c) {
             // The first reference's 3-byte data offset: map + 28 (type list) + 2 + 2 types * 8 + 5.
             patchRsrc(c, [](std::string& b, std::uint32_t map) { b[map + 28 + 2 + 16 + 5] = '\x7f'; });
         },
         "beyond the data"},
        {"PiPL property padding not zero",
         [&](const fs::path& c) {
             // The name property follows kind and vers (16 + 4 bytes each) after the 8-byte PiPL header.
             patchRsrc(c, [](std::string& b, std::uint32_t) {
                 const std::size_t pipl = 256 + 4;
                 const std::size_t name = pipl + 8 + 20 + 20;
                 const std::size_t length = bigEndianAt(b, name + 12);
                 ASSERT_NE(length % 4, 0u);
                 b[name + 16 + length] = 'x';
             });
         },
         "padding"},
        {"misspelt JSON key",
         [](const fs::path& c) { replaceIn(c / "Resources" / "PiPLs.json", "\"CodeMacARM64\"", "\"CodeMacArm64\""); },
         "'CodeMacArm64' was unexpected"},
        {"handling word the host does not know",
         [](const fs::path& c) { replaceIn(c / "Resources" / "PiPLs.json", "\"InStraightData\"", "\"StraightData\""); },
         "'StraightData' is not one of"},
        {"misspelt terminology key",
         [](const fs::path& c) { replaceIn(c / "Resources" / "PiPLs.json", "\"ParamKeyword\"", "\"ParamKey\""); },
         "'ParamKeyword' is a required property"},
        {"JSON maximum size disagreeing with the resource file",
         [](const fs::path& c) { replaceIn(c / "Resources" / "PiPLs.json", "[2000000, 2000000]", "[2000000, 30000]"); },
         "PlugInMaxSize"},
        {"JSON mode disagreeing with the PiPL",
         [](const fs::path& c) { replaceIn(c / "Resources" / "PiPLs.json", "\"RGBColor\": true", "\"RGBColor\": false"); },
         "RGBColor"},
        {"JSON filter layer support disagreeing with the resource file",
         [](const fs::path& c) {
             replaceIn(c / "Resources" / "PiPLs.json", "\"FilterLayerSupport\": true", "\"FilterLayerSupport\": false");
         },
         "FilterLayerSupport"},
        {"JSON without per-monitor scaling",
         [](const fs::path& c) { replaceIn(c / "Resources" / "PiPLs.json", "\"MonitorScalingAware\": true,\n", ""); },
         "no MonitorScalingAware"},
        {"JSON component disagreeing with the resource file",
         [](const fs::path& c) { replaceIn(c / "Resources" / "PiPLs.json", "\"ComponentName\": \"5", "\"ComponentName\": \"6"); },
         "ComponentName"},
        {"no filter layer support in the resource file",
         [&](const fs::path& c) { patchProperty(c, "flly", std::string(1, '\0')); }, "flly 0x00"},
        {"no filter layer support in either file",
         [&](const fs::path& c) {
             patchProperty(c, "flly", std::string(1, '\0'));
             replaceIn(c / "Resources" / "PiPLs.json", "\"FilterLayerSupport\": true", "\"FilterLayerSupport\": false");
         },
         "flly 0x00"},
        {"no per-monitor scaling in either file",
         [&](const fs::path& c) {
             patchProperty(c, "pmsa", std::string(4, '\0'));
             replaceIn(c / "Resources" / "PiPLs.json", "\"MonitorScalingAware\": true", "\"MonitorScalingAware\": false");
         },
         "pmsa 0"},
        {"a maximum size below the host's largest document in either file",
         [&](const fs::path& c) {
             patchProperty(c, "ms32", std::string("\0\0\x75\x30\0\0\x75\x30", 8));
             replaceIn(c / "Resources" / "PiPLs.json", "[2000000, 2000000]", "[30000, 30000]");
         },
         "ms32 [30000, 30000]: below the host's largest document"},
        {"a guessed mode name in both files", inBoth("RGB48Mode", "Lab48Mode"),
         "names modes no published filter spells: ['Lab48Mode']"},
        {"a depth the host's filters do not compare with", inBoth("== 32", "== 64"),
         "compares PSHOP_ImageDepth with [64]"},
        {"an operator outside the host's filters' form", inBoth("|| PSHOP_ImageDepth == 16", "&& PSHOP_ImageDepth == 16"),
         "is not 'in (PSHOP_ImageMode, ...)'"},
        {"reply flags of an earlier build",
         [&](const fs::path& c) { patchRsrc(c, [](std::string& b, std::uint32_t) { setFlagsAfter(b, "null", 0x80); }); },
         "reply null flags 0x8000"},
        {"direct parameter flags of an earlier build",
         [&](const fs::path& c) { patchRsrc(c, [](std::string& b, std::uint32_t) { setFlagsAfter(b, "#ImR", 0x90); }); },
         "direct parameter #ImR flags 0x9000"},
        {"no module", [](const fs::path& c) { fs::remove(c / "MacOS" / "KoviraPlugin"); }, "Contents/MacOS"},
    };
    test::TemporaryDirectory scratch;
    const auto copyOfTheBundle = [&](const std::string& name) {
        const fs::path bundle = scratch.path() / name / "KoviraPlugin.plugin";
        fs::create_directories(bundle.parent_path());
        fs::copy(KOVIRA_PLUGIN_BUNDLE_DIR, bundle, fs::copy_options::recursive);
        return bundle;
    };
    const CheckResult undamaged = checkBundle(copyOfTheBundle("undamaged"));
    ASSERT_EQ(undamaged.exitCode, 0) << "a copy should pass before any damage\n" << undamaged.output;
    std::vector<BundleCheckRun> runs;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const fs::path bundle = copyOfTheBundle(std::to_string(i));
        cases[i].damage(bundle / "Contents");
        runs.emplace_back(bundle);
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const CheckResult result = runs[i].finish();
        EXPECT_EQ(result.exitCode, 1) << cases[i].name << "\n" << result.output;
        EXPECT_NE(result.output.find(cases[i].said), std::string::npos) << cases[i].name << "\n" << result.output;
    }
}

}  // namespace
}  // namespace kovira
