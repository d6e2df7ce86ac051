#include "host/simulator/plugin_module.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "host/simulator/bundle_pipl.h"
#include "host/simulator/filter_availability.h"

namespace kovira::host {

namespace {

// More Continue calls than any tiled filter of a simulated document needs.
constexpr int kContinueLimit = 10000;

std::string dlerrorText() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown dynamic loader error";
}

const char* selectorName(int16 selector) {
    switch (selector) {
        case filterSelectorAbout:
            return "About";
        case filterSelectorParameters:
            return "Parameters";
        case filterSelectorPrepare:
            return "Prepare";
        case filterSelectorStart:
            return "Start";
        case filterSelectorContinue:
            return "Continue";
        case filterSelectorFinish:
            return "Finish";
        default:
            return "unknown";
    }
}

}  // namespace

PluginModule::PluginModule(const std::filesystem::path& bundlePath)
    : pipl_(readBundlePipl(bundlePath)), library_(nullptr), entry_(nullptr) {
    const std::filesystem::path executable = bundleExecutable(bundlePath);
    // As a real host loads it: a module that runs code after dlclose must pin itself.
    library_ = dlopen(executable.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
        throw std::runtime_error(dlerrorText());
    }
    dlerror();
    // Checked by readBundlePipl: the PiPL names code for this machine.
    const std::string entryName = entryPointForThisMachine(pipl_).value_or("");
    void* symbol = dlsym(library_, entryName.c_str());
    if (symbol == nullptr) {
        const std::string text = dlerrorText();
        dlclose(library_);
        throw std::runtime_error(text);
    }
    entry_ = reinterpret_cast<PluginEntry>(symbol);
}

PluginModule::~PluginModule() {
    dlclose(library_);
}

void PluginModule::call(int16 selector, FilterRecord* filterRecord, intptr_t* data, int16* result) const {
    entry_(selector, filterRecord, data, result);
}

int16 callSelector(const PluginModule& plugin, HostSimulator& host, int16 selector, int16 initialResult) {
    if (selector != filterSelectorAbout && !host.options().ignorePipl) {
        const DocumentTraits document = host.documentTraits();
        if (const auto unavailable = unavailableFor(plugin.pipl(), document)) {
            throw FilterUnavailable(unavailable->text);
        }
        const FilterCase filterCase = filterCaseFor(document);
        const FilterCaseInfo info = filterCaseInfo(plugin.pipl(), filterCase);
        // Matting and zapping change only transparent pixels, so a flat image needs none.
        if (document.transparency != Transparency::none &&
            (info.input != InputHandling::straightData || info.output != OutputHandling::straightData)) {
            throw std::runtime_error("the simulated host hands " + std::string(filterCaseName(filterCase)) +
                                     " over as straight data only; its PiPL asks for other handling");
        }
        host.useFilterCase(info);
    }
    host.recordCall("PluginMain", "selector " + std::to_string(selector) + " (" + selectorName(selector) +
                                      "), result " + std::to_string(initialResult));
    if (std::this_thread::get_id() != host.mainThread()) {
        host.reportMisuse("PluginMain called off the main thread");
    }
    int16 result = initialResult;
    const HostSimulator::EntryCall entry(host, selector);
    plugin.call(selector, host.filterRecord(), host.pluginData(), &result);
    return result;
}

int16 runFilter(const PluginModule& plugin, HostSimulator& host) {
    for (const int16 selector : {filterSelectorParameters, filterSelectorPrepare, filterSelectorStart}) {
        const int16 result = callSelector(plugin, host, selector);
        if (result != noErr) {
            return result;
        }
    }
    int continues = 0;
    while (host.requestsPending()) {
        if (++continues > kContinueLimit) {
            host.reportMisuse("the plug-in still requests rectangles after " + std::to_string(kContinueLimit) +
                              " Continue calls");
            return -1;
        }
        const int16 result = callSelector(plugin, host, filterSelectorContinue);
        if (result != noErr) {
            return result;
        }
    }
    const int16 result = callSelector(plugin, host, filterSelectorFinish);
    if (result == noErr) {
        host.commitOutput();
    }
    return result;
}

}  // namespace kovira::host
