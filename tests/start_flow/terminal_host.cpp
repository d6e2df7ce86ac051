// A host for one Start on a small document, run by the tests on a
// pseudo-terminal so that the plug-in's chooser and alert talk to it.
// Usage: start_flow_terminal_host <plug-in bundle>; prints the result code
// and how often the document was read.
#include <exception>
#include <iostream>

#include "host/simulator/host_simulator.h"
#include "host/simulator/plugin_module.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: start_flow_terminal_host <plug-in bundle>" << std::endl;
        return 2;
    }
    try {
        const kovira::host::PluginModule plugin(argv[1]);
        kovira::host::HostSimulator host(kovira::host::Document(plugInModeRGBColor, 8, 4, 3));
        const int16 result = kovira::host::callSelector(plugin, host, filterSelectorStart);
        std::cout << "result: " << result << "\nadvanceState: " << host.callCount("advanceState") << std::endl;
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    return 0;
}
