// The bundle of a loaded module, found from the module's own path.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/module_bundle.h"

namespace kovira {
namespace {

// What this shows: only <bundle>/Contents/MacOS/<name> gives a bundle, the
// folder three levels up, whatever the bundle is called.
TEST(ModuleBundle, OnlyABundlesExecutableNamesItsBundle) {
    const struct {
        const char* module;
        std::optional<std::string> bundle;
    } cases[] = {
        {"/Library/Plug-ins/KoviraPlugin.plugin/Contents/MacOS/KoviraPlugin", "/Library/Plug-ins/KoviraPlugin.plugin"},
        {"/a copy/Kovira (2).plugin/Contents/MacOS/KoviraPlugin", "/a copy/Kovira (2).plugin"},
        {"/Contents/MacOS/KoviraPlugin", "/"},
        {"/usr/lib/kovira/KoviraPlugin.so", std::nullopt},
        {"/x/KoviraPlugin.plugin/Contents/Resources/KoviraPlugin", std::nullopt},
        {"/x/KoviraPlugin.plugin/MacOS/KoviraPlugin", std::nullopt},
        {"/x/KoviraPlugin.plugin/Contents/MacOS/", std::nullopt},
        {"Contents/MacOS/KoviraPlugin", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<std::filesystem::path> bundle = bundleOfModuleFile(c.module);
        ASSERT_EQ(bundle.has_value(), c.bundle.has_value()) << c.module;
        if (bundle) {
            EXPECT_EQ(bundle->string(), *c.bundle) << c.module;
        }
    }
}

}  // namespace
}  // namespace kovira
