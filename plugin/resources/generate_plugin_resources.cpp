// Build-time tool: writes the plug-in's resource file and its JSON twin.
// Usage: generate_plugin_resources <KoviraPlugin.rsrc> <PiPLs.json>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "plugin/resources/pipl_json.h"
#include "plugin/resources/pipl_resource.h"
#include "plugin/resources/plugin_description.h"
#include "plugin/resources/resource_file.h"
#include "plugin/resources/supported_modes.h"
#include "plugin/resources/terminology_resource.h"

namespace {

void writeFile(const char* path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    file.close();
    if (!file) {
        throw std::runtime_error(std::string("cannot write ") + path);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kovira::resources;
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " RSRC JSON\n";
        return 2;
    }
    try {
        const PluginDescription& d = kPluginDescription;
        const SupportedModes modes = supportedModes();
        writeFile(argv[1], resourceFile({{"PiPL", d.piplResourceId, piplResource(d, modes)},
                                         {"aete", d.terminologyResourceId, terminologyResource(d)}}));
        writeFile(argv[2], piplJson(d, modes));
    } catch (const std::exception& error) {
        std::cerr << argv[0] << ": " << error.what() << "\n";
        return 1;
    }
    return 0;
}
