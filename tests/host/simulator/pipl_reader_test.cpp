// The bundle's PiPL read as the host reads it: both forms of the built
// bundle, hand-built resource files, and damaged or disagreeing copies that
// the host would not list.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/simulator/big_endian_reader.h"
#include "host/simulator/bundle_pipl.h"
#include "host/simulator/pipl_json_reader.h"
#include "host/simulator/pipl_resource_reader.h"
#include "host/simulator/plugin_module.h"
#include "host/simulator/resource_file_reader.h"
#include "tests/host/pipl_fixture.h"
#include "tests/support/build_paths.h"
#include "tests/support/file_text.h"
#include "tests/support/plugin_bundle_copy.h"
#include "tests/support/temporary_directory.h"

namespace kovira::host {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::PiplProperty;

Bytes fileBytes(const fs::path& path) {
    const std::string text = test::readFile(path);
    return Bytes(text.begin(), text.end());
}

const fs::path kBuiltResources = fs::path(test::kPluginBundleDir) / "Contents" / "Resources";

// The message of the PiplError that `read` throws; empty when it throws none.
template <typename Read>
std::string refusal(Read read) {
    try {
        read();
    } catch (const PiplError& error) {
        return error.what();
    }
    return "";
}

// What this shows: the built bundle's two forms say the same, and say what the filter is.
TEST(PiplReaderTest, BuiltBundleDescribesTheFilterAlikeInBothForms) {
    const Pipl resource = readPiplResource(ResourceFile(fileBytes(kBuiltResources / "KoviraPlugin.rsrc")));
    const Pipl json = readPiplJson(test::readFile(kBuiltResources / "PiPLs.json"));
    EXPECT_EQ(resource, json);
    EXPECT_EQ(resource.kind, "8BFM");
    EXPECT_EQ(resource.versionMajor, 4);
    EXPECT_EQ(resource.name, "Kovira Retouch...");
    EXPECT_EQ(filterTitle(resource), "Kovira Retouch");
    EXPECT_EQ(entryPointForThisMachine(resource), "PluginMain");
    ASSERT_TRUE(resource.filterCases.has_value());
    for (const FilterCaseInfo& info : *resource.filterCases) {
        EXPECT_EQ(info.input, InputHandling::straightData);
        EXPECT_EQ(info.output, OutputHandling::straightData);
        EXPECT_TRUE(info.dontCopySourceToDestination);
        EXPECT_FALSE(info.writesOutsideSelection);
    }
    EXPECT_EQ(resource.maxHeight, 2000000);
    EXPECT_EQ(resource.maxWidth, 2000000);
    EXPECT_TRUE(resource.filterLayerSupport);
    EXPECT_TRUE(resource.monitorScalingAware);
    ASSERT_TRUE(resource.component.has_value());
    EXPECT_FALSE(resource.component->identifier.empty());
    ASSERT_TRUE(resource.hasTerminology.has_value());
    EXPECT_EQ(resource.hasTerminology->classId, "KvRt");
    EXPECT_TRUE(resource.terminology);
    EXPECT_EQ(readBundlePipl(test::kPluginBundleDir), resource);
}

std::vector<PiplProperty> handBuiltProperties() {
    using namespace test;
    return {
        {"kind", {'8', 'B', 'F', 'M'}},
        {"vers", bigEndian32(0x00040001)},
        {"name", pascalBytes("Sharpen More...")},
        {"catg", pascalBytes("Tests")},
        {"mi64", pascalBytes("IntelEntry")},
        {"ma64", pascalBytes("ArmEntry")},
        {"mode", bigEndian16(0x3000)},
        {"enbl", cStringBytes("in (PSHOP_ImageMode, RGBMode, CMYKMode)")},
        {"fici", concat({Bytes{1, 1, 1, 0}, Bytes{2, 3, 2, 0}, Bytes{0, 0, 0, 0}, Bytes{11, 9, 8, 0},
                         Bytes{5, 4, 4, 0}, Bytes{10, 1, 15, 0}, Bytes{1, 0, 0, 0}})},
        {"ms32", concat({bigEndian32(3000), bigEndian32(4000)})},
        {"hstm", concat({bigEndian32(0), Bytes{'S', 'h', 'r', 'p'}, Bytes{'M', 'o', 'r', 'e'}, bigEndian16(200),
                         cStringBytes("com.example.sharpen")})},
        {"zzzz", Bytes{1, 2, 3}},  // a key the host does not know
    };
}

// What this shows: every field of a property list written here, independently
// of the generator, lands where the host reads it; the aete is looked up by
// the id the terminology property names.
TEST(PiplReaderTest, ReadsEveryFieldOfAHandBuiltResourceFile) {
    const Bytes properties = test::piplPropertyList(handBuiltProperties());
    const Pipl pipl =
        readPiplResource(ResourceFile(test::resourceFileBytes({{"PiPL", 16000, properties}, {"aete", 200, {1, 0}}})));
    EXPECT_EQ(pipl.kind, "8BFM");
    EXPECT_EQ(pipl.versionMajor, 4);
    EXPECT_EQ(pipl.versionMinor, 1);
    EXPECT_EQ(pipl.name, "Sharpen More...");
    EXPECT_EQ(pipl.category, "Tests");
    EXPECT_EQ(pipl.entryPointIntel64, "IntelEntry");
    EXPECT_EQ(pipl.entryPointArm64, "ArmEntry");
    EXPECT_EQ(pipl.modeFlags, 0x3000);
    EXPECT_EQ(pipl.enableExpression, "in (PSHOP_ImageMode, RGBMode, CMYKMode)");
    ASSERT_TRUE(pipl.filterCases.has_value());
    const auto& cases = *pipl.filterCases;
    EXPECT_EQ(cases[0], (FilterCaseInfo{InputHandling::straightData, OutputHandling::straightData, true}));
    EXPECT_EQ(cases[1], (FilterCaseInfo{InputHandling::blackMat, OutputHandling::grayMat, false, true}));
    EXPECT_EQ(cases[2], (FilterCaseInfo{InputHandling::cantFilter, OutputHandling::cantFilter}));
    EXPECT_EQ(cases[3], (FilterCaseInfo{InputHandling::foregroundZap, OutputHandling::fillMask, false, false, false,
                                        true}));
    EXPECT_EQ(cases[4], (FilterCaseInfo{InputHandling::defringe, OutputHandling::whiteMat, false, false, true}));
    EXPECT_EQ(cases[5], (FilterCaseInfo{InputHandling::backgroundZap, OutputHandling::straightData, true, true, true,
                                        true}));
    EXPECT_EQ(cases[6], (FilterCaseInfo{InputHandling::straightData, OutputHandling::cantFilter}));
    EXPECT_EQ(pipl.maxHeight, 3000);
    EXPECT_EQ(pipl.maxWidth, 4000);
    EXPECT_EQ(pipl.hasTerminology, (TerminologyInfo{"Shrp", "More", "com.example.sharpen"}));
    EXPECT_TRUE(pipl.terminology);

    const Pipl withoutAete = readPiplResource(
        ResourceFile(test::resourceFileBytes({{"PiPL", 16000, properties}, {"aete", 201, {1, 0}}})));
    EXPECT_FALSE(withoutAete.terminology) << "the aete must have the id that hstm names";
}

// What this shows: a resource file cut short anywhere is refused, never read past its end.
TEST(PiplReaderTest, RefusesTheBuiltResourceFileCutShortAnywhere) {
    const Bytes whole = fileBytes(kBuiltResources / "KoviraPlugin.rsrc");
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_NE(refusal([&] { readPiplResource(ResourceFile(cut)); }), "") << "cut to " << length << " bytes";
    }
}

// What this shows: each kind of damage to the property list is refused with its reason.
TEST(PiplReaderTest, RefusesDamagedPropertyLists) {
    using namespace test;
    const auto replaced = [](const std::string& key, Bytes data) {
        std::vector<PiplProperty> properties = handBuiltProperties();
        for (PiplProperty& property : properties) {
            if (property.key == key) property.data = std::move(data);
        }
        return properties;
    };
    const auto straightCases = [](int count) {
        Bytes bytes;
        for (int i = 0; i < count; ++i) bytes.insert(bytes.end(), {1, 1, 0, 0});
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes list;
        const char* problem;
    } cases[] = {
        {"list version 1", concat({bigEndian32(1), bigEndian32(0)}), "has a version other than 0"},
        {"more properties than bytes", concat({bigEndian32(0), bigEndian32(1)}), "ends at byte 8"},
        {"bytes after the last property", concat({piplPropertyList(handBuiltProperties()), Bytes{0, 0, 0, 0}}),
         "has 4 bytes after its value"},
        {"pascal string longer than its property", piplPropertyList(replaced("name", Bytes{9, 'a'})),
         "property 'name' of the PiPL resource ends"},
        {"C string without its end", piplPropertyList(replaced("enbl", Bytes{'t', 'r', 'u', 'e'})),
         "property 'enbl' of the PiPL resource ends"},
        {"six filter cases", piplPropertyList(replaced("fici", straightCases(6))), "property 'fici' of the PiPL resource ends"},
        {"input handling 9", piplPropertyList(replaced("fici", concat({Bytes{9, 1, 0, 0}, straightCases(6)}))),
         "input handling 9"},
        {"output handling 5", piplPropertyList(replaced("fici", concat({Bytes{1, 5, 0, 0}, straightCases(6)}))),
         "output handling 5"},
        {"undefined case flag", piplPropertyList(replaced("fici", concat({Bytes{1, 1, 0x10, 0}, straightCases(6)}))),
         "bits set that the host does not define"},
        {"max size of one number", piplPropertyList(replaced("ms32", bigEndian32(7))),
         "property 'ms32' of the PiPL resource ends"},
        {"terminology version 1",
         piplPropertyList(replaced("hstm", concat({bigEndian32(1), Bytes(10, 'x'), cStringBytes("s")}))),
         "has a version other than 0"},
    };
    for (const Case& c : cases) {
        const std::string text =
            refusal([&] { readPiplResource(ResourceFile(resourceFileBytes({{"PiPL", 16000, c.list}}))); });
        EXPECT_NE(text.find(c.problem), std::string::npos) << c.name << ": " << text;
    }

    std::vector<PiplProperty> twice = handBuiltProperties();
    twice.push_back(twice.front());
    EXPECT_NE(refusal([&] { parsePiplProperties(piplPropertyList(twice)); }).find("property 'kind' twice"),
              std::string::npos);
    const Bytes list = piplPropertyList(handBuiltProperties());
    EXPECT_NE(refusal([&] {
                  readPiplResource(ResourceFile(resourceFileBytes({{"PiPL", 16000, list}, {"PiPL", 16001, list}})));
              }).find("holds 2 PiPL resources"),
              std::string::npos);
    EXPECT_NE(refusal([&] { readPiplResource(ResourceFile(resourceFileBytes({{"aete", 1, {0}}}))); })
                  .find("holds 0 PiPL resources"),
              std::string::npos);
}

// What this shows: the JSON form is read in the host's vocabulary only: the
// words of another vocabulary are refused, unknown keys are passed over.
TEST(PiplReaderTest, RefusesJsonTheHostWouldNotRead) {
    const nlohmann::json built = nlohmann::json::parse(test::readFile(kBuiltResources / "PiPLs.json"));
    const auto edited = [&](const std::function<void(nlohmann::json&)>& edit) {
        nlohmann::json copy = built;
        edit(copy["PiPLs"][0]);
        return copy.dump();
    };
    struct Case {
        const char* name;
        std::string text;
        const char* problem;
    } cases[] = {
        {"not JSON", "{\"PiPLs\": [", "is not JSON"},
        {"a number beyond doubles", "67795988489E598848", "is not JSON"},
        {"an array", "[]", "its top level is not an object"},
        {"no PiPLs", "{}", "has no PiPLs"},
        {"two entries", "{\"PiPLs\": [{}, {}]}", "does not hold exactly one entry"},
        {"no Kind", edited([](nlohmann::json& e) { e.erase("Kind"); }), "PiPLs[0] has no Kind"},
        {"Version a string", edited([](nlohmann::json& e) { e["Version"] = "4"; }), "Version is not a whole number"},
        {"another vocabulary's handling",
         edited([](nlohmann::json& e) { e["FilterCaseInfo"][0]["InputHandling"] = "StraightData"; }),
         "FilterCaseInfo[0].InputHandling is \"StraightData\", which the host does not know"},
        {"output handling missing", edited([](nlohmann::json& e) { e["FilterCaseInfo"][3].erase("OutputHandling"); }),
         "FilterCaseInfo[3] has no OutputHandling"},
        {"six cases", edited([](nlohmann::json& e) { e["FilterCaseInfo"].erase(6); }), "not an array of 7"},
        {"a flag as text", edited([](nlohmann::json& e) { e["FilterCaseInfo"][1]["DontCopySourceToDestination"] = "true"; }),
         "DontCopySourceToDestination is not true or false"},
        {"max size of three", edited([](nlohmann::json& e) { e["PlugInMaxSize"] = {1, 2, 3}; }),
         "PlugInMaxSize is not an array of two"},
        {"negative max size", edited([](nlohmann::json& e) { e["PlugInMaxSize"] = {-1, 2}; }),
         "PlugInMaxSize[0] is -1"},
        {"a mode as a number", edited([](nlohmann::json& e) { e["SupportedModes"]["RGBColor"] = 1; }),
         "SupportedModes.RGBColor is not true or false"},
        {"a class of five", edited([](nlohmann::json& e) { e["HasTerminology"]["ClassID"] = "KvRtx"; }),
         "ClassID is \"KvRtx\", not four characters"},
    };
    for (const Case& c : cases) {
        const std::string text = refusal([&] { readPiplJson(c.text); });
        EXPECT_NE(text.find(c.problem), std::string::npos) << c.name << ": " << text;
    }

    const Pipl misspelt = readPiplJson(edited([](nlohmann::json& e) {
        e["SupportedModes"]["RGB"] = true;  // not the host's key: not seen
        e["SupportedModes"].erase("RGBColor");
        e["Extra"] = {1, 2};
        e.erase("Terminology");
    }));
    EXPECT_EQ(misspelt.modeFlags & 0x1000, 0) << "RGBColor is the key the host reads";
    EXPECT_FALSE(misspelt.terminology);
}

class BundlePiplTest : public ::testing::Test {
protected:
    std::string bundleRefusal() { return refusal([&] { readBundlePipl(copy_.bundlePath()); }); }

    test::TemporaryDirectory directory_;
    test::PluginBundleCopy copy_{directory_.path()};
    test::BundlePipl pipl_{copy_.bundlePath()};
};

// What this shows: either form alone describes the filter; with neither the bundle is refused.
TEST_F(BundlePiplTest, EitherFormAloneServesButNotNeither) {
    const Pipl both = readBundlePipl(copy_.bundlePath());
    fs::rename(pipl_.jsonFile(), directory_.path() / "PiPLs.json");
    EXPECT_EQ(readBundlePipl(copy_.bundlePath()), both) << "the resource file alone";
    fs::rename(pipl_.resourceFile(), directory_.path() / "KoviraPlugin.rsrc");
    const std::string neither = bundleRefusal();
    EXPECT_NE(neither.find("the host would not list the plug-in " + copy_.bundlePath().string()), std::string::npos)
        << neither;
    EXPECT_NE(neither.find("it has no PiPL: neither a PiPL resource nor PiPLs.json"), std::string::npos) << neither;
    EXPECT_THROW(PluginModule module(copy_.bundlePath()), PiplError);
    fs::rename(directory_.path() / "PiPLs.json", pipl_.jsonFile());
    EXPECT_EQ(readBundlePipl(copy_.bundlePath()), both) << "PiPLs.json alone";
}

// What this shows: two forms that disagree on any field the host acts on are
// refused, naming the field and both values; edited alike, they are read.
TEST_F(BundlePiplTest, RefusesFormsThatDisagree) {
    struct Case {
        const char* name;
        std::function<void()> damage;
        const char* problem;
    } cases[] = {
        {"max size", [&] { pipl_.editJson([](nlohmann::json& e) { e["PlugInMaxSize"] = {100, 2000000}; }); },
         "disagree on the largest height: 2000000 against 100"},
        {"no copy of the source",
         [&] { pipl_.editJson([](nlohmann::json& e) { e["FilterCaseInfo"][2]["DontCopySourceToDestination"] = false; }); },
         "disagree on the filter cases"},
        {"a mode", [&] { pipl_.editJson([](nlohmann::json& e) { e["SupportedModes"]["Bitmap"] = true; }); },
         "disagree on the supported modes"},
        {"the enable expression",
         [&] { pipl_.editJson([](nlohmann::json& e) { e["EnableInfo"] = "in (PSHOP_ImageMode, RGBMode)"; }); },
         "disagree on the enable expression"},
        {"the Intel entry point", [&] { pipl_.editJson([](nlohmann::json& e) { e["CodeMacIntel64"] = "Main"; }); },
         "disagree on the Intel entry point: \"PluginMain\" against \"Main\""},
        {"the terminology", [&] { pipl_.editJson([](nlohmann::json& e) { e.erase("Terminology"); }); },
         "disagree on whether it has terminology"},
        {"the resource's mode flags", [&] { pipl_.patchResourceProperty("mode", test::bigEndian16(0xFFC0)); },
         "disagree on the supported modes"},
        {"filter layer support", [&] { pipl_.editJson([](nlohmann::json& e) { e["FilterLayerSupport"] = false; }); },
         "disagree on filter layer support: yes against no"},
        {"per-monitor scaling", [&] { pipl_.editJson([](nlohmann::json& e) { e.erase("MonitorScalingAware"); }); },
         "disagree on per-monitor scaling"},
        {"the component", [&] { pipl_.editJson([](nlohmann::json& e) { e["ComponentVersionShortNum"] = 7; }); },
         "disagree on the component"},
    };
    const fs::path json = directory_.path() / "kept.json";
    const fs::path resource = directory_.path() / "kept.rsrc";
    fs::copy_file(pipl_.jsonFile(), json);
    fs::copy_file(pipl_.resourceFile(), resource);
    for (const Case& c : cases) {
        c.damage();
        const std::string text = bundleRefusal();
        EXPECT_NE(text.find(c.problem), std::string::npos) << c.name << ": " << text;
        fs::copy_file(json, pipl_.jsonFile(), fs::copy_options::overwrite_existing);
        fs::copy_file(resource, pipl_.resourceFile(), fs::copy_options::overwrite_existing);
    }
    pipl_.setMaxSize(100, 200);
    pipl_.setFilterCase(5, {0, 0, 0});
    const Pipl alike = readBundlePipl(copy_.bundlePath());
    EXPECT_EQ(alike.maxHeight, 100);
    EXPECT_EQ(alike.maxWidth, 200);
    EXPECT_EQ((*alike.filterCases)[5].input, InputHandling::cantFilter);
}

// What this shows: a description the host can read but not call here is
// refused too: not a filter, no code for this machine, a broken enable
// expression; an entry point the module does not export fails to load.
TEST_F(BundlePiplTest, RefusesWhatTheHostCannotCall) {
    fs::remove(pipl_.resourceFile());
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> edit;
        const char* problem;
    } cases[] = {
        {"not a filter", [](nlohmann::json& e) { e["Kind"] = "Selection"; }, "it is of kind 'Selection', not a filter"},
        {"interface 5", [](nlohmann::json& e) { e["Version"] = 5; }, "filter interface 5.0, not 4"},
        {"no code for this machine",
         [](nlohmann::json& e) {
             e.erase("CodeMacIntel64");
             e.erase("CodeMacARM64");
         },
         "names no entry point for this machine's architecture"},
        {"a misspelt mode", [](nlohmann::json& e) { e["EnableInfo"] = "in (PSHOP_ImageMode, RGBmode)"; },
         "the unknown name RGBmode"},
    };
    const fs::path json = directory_.path() / "kept.json";
    fs::copy_file(pipl_.jsonFile(), json);
    for (const Case& c : cases) {
        pipl_.editJson(c.edit);
        const std::string text = bundleRefusal();
        EXPECT_NE(text.find(c.problem), std::string::npos) << c.name << ": " << text;
        fs::copy_file(json, pipl_.jsonFile(), fs::copy_options::overwrite_existing);
    }
    pipl_.editJson([](nlohmann::json& e) {
        e["CodeMacIntel64"] = "FilterEntry";
        e["CodeMacARM64"] = "FilterEntry";
    });
    try {
        PluginModule module(copy_.bundlePath());
        ADD_FAILURE() << "a module without FilterEntry was loaded";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("FilterEntry"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace kovira::host
