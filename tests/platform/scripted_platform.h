// The system's own platform (Linux or macOS) with its dialogs scripted and its
// resources in a scratch folder: the real bundle check and stored file, no
// terminal or window needed.
#pragma once

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/locate_app.h"
#include "tests/platform/native_platform.h"

namespace kovira::test {

class ScriptedPlatform : public NativePlatform {
public:
    explicit ScriptedPlatform(std::filesystem::path resources) : resources_(std::move(resources)) {}

    // What the chooser answers, in order; it cancels once the list is used up.
    std::deque<std::filesystem::path> choices;
    int chooserShown = 0;
    int storedFileReads = 0;
    std::vector<std::string> messages;
    // Linux's own by default; userFolder runs Apple's on Linux.
    StoredPathPlace place = StoredPathPlace::bundleFirst;

    std::filesystem::path resourcesDir() override { return resources_; }
    StoredPathPlace storedPathPlace() const override { return place; }

    std::filesystem::path askAppPath() override {
        ++chooserShown;
        if (choices.empty()) {
            return kCancelMarker;
        }
        std::filesystem::path choice = choices.front();
        choices.pop_front();
        return choice;
    }

    std::filesystem::path readStoredAppPath() override {
        ++storedFileReads;
        return NativePlatform::readStoredAppPath();
    }

    void showMessage(const std::string& text) override { messages.push_back(text); }

private:
    std::filesystem::path resources_;
};

}  // namespace kovira::test
