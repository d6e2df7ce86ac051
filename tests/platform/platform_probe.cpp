// A program that runs one platform operation of a module whose dialogs are the
// terminal's, so tests can give it a terminal of their own or place it inside a bundle:
//   ask | alert <text> | resources
// It prints the outcome in brackets on standard output.
#include <cstdio>
#include <iostream>
#include <string_view>

#include "tests/platform/terminal_dialog_platform.h"

int main(int argc, char** argv) {
    kovira::test::TerminalDialogsPlatform platform;
    const std::string_view operation = argc > 1 ? argv[1] : "";
    if (operation == "ask") {
        std::cout << "[" << platform.askAppPath().native() << "]" << std::endl;
    } else if (operation == "alert" && argc > 2) {
        platform.showMessage(argv[2]);
        std::cout << "[returned]" << std::endl;
    } else if (operation == "resources") {
        std::cout << "[" << platform.resourcesDir().native() << "]" << std::endl;
    } else {
        std::cerr << "usage: platform_probe ask | alert <text> | resources" << std::endl;
        return 2;
    }
    return 0;
}
