// The smart filter's three kinds of run, each a whole filter run on a fresh
// host over the smart object's content.
#include "host/simulator/smart_filter.h"

#include <utility>

#include "host/simulator/filter_availability.h"

namespace kovira::host {

SmartFilter::SmartFilter(const PluginModule& plugin, HostOptions options)
    : plugin_(plugin), options_(std::move(options)) {
    if (!options_.ignorePipl && !plugin_.pipl().filterLayerSupport) {
        throw FilterUnavailable(filterTitle(plugin_.pipl()) +
                                " cannot be a smart filter: its PiPL declares no filter-layer support");
    }
}

SmartFilterStep SmartFilter::apply(const Document& content) {
    return run(content, std::nullopt, options_.playInfo, true);
}

SmartFilterStep SmartFilter::rerender(const Document& content) {
    return run(content, settings_, plugInDialogDontDisplay, false);
}

SmartFilterStep SmartFilter::openSettings(const Document& content) {
    return run(content, settings_, plugInDialogDisplay, true);
}

SmartFilterStep SmartFilter::run(const Document& content, std::optional<Descriptor> descriptor, int16 playInfo,
                                 bool keepSettings) {
    HostOptions options = options_;
    options.descriptor = std::move(descriptor);
    options.playInfo = playInfo;
    HostSimulator host(content, std::move(options));
    SmartFilterStep step;
    step.result = runFilter(plugin_, host);
    if (step.result == noErr) {
        rendered_ = host.document();
        // A re-render changes nothing of what the host keeps with the filter.
        if (keepSettings) {
            settings_ = host.currentDescriptor();
        }
    }
    host.checkBalance();
    step.violations = host.violations();
    return step;
}

}  // namespace kovira::host
