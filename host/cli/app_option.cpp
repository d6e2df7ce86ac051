#include "host/cli/app_option.h"

#include <fcntl.h>

#include <string>
#include <system_error>

#include "host/cli/cli_error.h"
#include "platform/app_bundle.h"
#include "platform/linux/bundle_layout.h"
#include "platform/module_bundle.h"
#include "platform/stored_app_path.h"
#include "posix/file_descriptor.h"

namespace kovira::host {
namespace {

bool isKoviraApp(const std::filesystem::path& bundle) {
    std::filesystem::path executable;
    return appVersionOfBundle(findAppBundlePaths(bundle), executable) > 0;
}

// Where the plug-in's terminal chooser would ask.
bool hasTerminal() {
    return FileDescriptor(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)).isValid();
}

}  // namespace

std::filesystem::path appBundleOfOption(const std::filesystem::path& given) {
    std::error_code error;
    std::filesystem::path bundle = std::filesystem::absolute(given, error);
    if (!error && std::filesystem::is_regular_file(bundle, error)) {
        bundle = bundleOfModuleFile(bundle).value_or(std::filesystem::path());
    }
    if (error || bundle.empty() || !isKoviraApp(bundle)) {
        throw CliError("--app " + given.string() +
                       " is not a Kovira app: give the app's bundle folder (NAME.app, whose Contents/Info.plist "
                       "names its executable in Contents/MacOS and whose Contents/Resources/" +
                       kAppMarkerResource + " carries the app's marker) or that executable");
    }
    return bundle.lexically_normal();
}

void requireStoredAppWithoutTerminal(const std::filesystem::path& pluginBundle, bool nobodyAtTheTerminal) {
    if (!nobodyAtTheTerminal && hasTerminal()) return;
    const std::filesystem::path resources = pluginBundle / "Contents" / "Resources";
    const StoredPathPlace place = defaultStoredPathPlace();
    const std::filesystem::path stored = readStoredAppPathFrom(place, [&] { return resources; });
    if (!stored.empty() && isKoviraApp(stored)) return;
    const std::string why = stored.empty() ? "no Kovira app to run" : "the stored app " + stored.string() + " is not a Kovira app";
    throw CliError(why + ", and there is no terminal to ask for one on: give the app's bundle with --app PATH, "
                   "or store its path in " + storedAppPathFile(place, resources).string());
}

}  // namespace kovira::host
