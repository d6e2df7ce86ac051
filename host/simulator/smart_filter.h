// A filter applied to a smart object, as the host keeps it: the first
// application records the filter's settings, as an action step does; when
// the smart object's content changes, the host renders it again by replaying
// them without a dialog; opening the smart filter's settings runs it with its
// dialog shown and keeps what it records then.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/simulator/document.h"
#include "host/simulator/host_simulator.h"
#include "host/simulator/plugin_module.h"

namespace kovira::host {

// One run of the smart filter.
struct SmartFilterStep {
    int16 result = 0;
    std::vector<std::string> violations;  // the host's misuse reports of this run
};

class SmartFilter {
public:
    // `options` for every run; the descriptor and the play mode are the smart
    // filter's own. Unless the host ignores the PiPL, a filter whose PiPL does
    // not declare filter-layer support cannot be one: FilterUnavailable.
    SmartFilter(const PluginModule& plugin, HostOptions options);

    // The first application to `content`, as from the menu: no descriptor.
    SmartFilterStep apply(const Document& content);
    // `content` changed: the kept settings replayed without a dialog.
    SmartFilterStep rerender(const Document& content);
    // The user opens the settings: the kept ones, with the dialog shown.
    SmartFilterStep openSettings(const Document& content);

    // The settings the host keeps with the smart filter; none before a
    // successful application, or when the filter recorded nothing.
    const std::optional<Descriptor>& settings() const noexcept { return settings_; }
    // What the last successful run rendered.
    const std::optional<Document>& rendered() const noexcept { return rendered_; }

private:
    SmartFilterStep run(const Document& content, std::optional<Descriptor> descriptor, int16 playInfo,
                        bool keepSettings);

    const PluginModule& plugin_;
    HostOptions options_;
    std::optional<Descriptor> settings_;
    std::optional<Document> rendered_;
};

}  // namespace kovira::host
