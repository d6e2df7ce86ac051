// kovira-host: a command-line filter host that runs the plug-in on an image file.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <span>

#include "host/cli/cli_error.h"
#include "host/cli/command_line.h"
#include "host/cli/filter_host.h"
#include "host/cli/image_file.h"
#include "host/cli/own_terminal.h"
#include "host/cli/temporary_cleanup.h"
#include "posix/executable_path.h"

int main(int argc, char** argv) {
    using namespace kovira::host;
    try {
        const CommandLine commandLine =
            parseCommandLine(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
        if (commandLine.help) {
            std::cout << usageText() << std::flush;
            return kExitSuccess;
        }
        removeTemporariesOnSignal();
        const auto run = [&] {
            const ImageLibrary imageLibrary(argv[0]);
            return runFilterHost(commandLine, kovira::thisExecutablePath(), std::cout, std::cerr);
        };
        if (commandLine.stopAfter) {
            return runOnOwnTerminal(std::chrono::seconds(*commandLine.stopAfter), run);
        }
        return run();
    } catch (const CliError& error) {
        std::cerr << "kovira-host: " << error.what() << std::endl;
        return kExitOwnError;
    } catch (const std::exception& error) {
        std::cerr << "kovira-host: " << error.what() << std::endl;
        return kExitOwnError;
    }
}
