// One kovira-host run: checks, builds the document, drives the plug-in, writes the result.
#include "host/cli/filter_host.h"

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/cli/app_option.h"
#include "host/cli/changed_content.h"
#include "host/cli/cli_error.h"
#include "host/cli/descriptor_file.h"
#include "host/cli/distinct_files.h"
#include "host/cli/document_builder.h"
#include "host/simulator/host_simulator.h"
#include "host/cli/image_file.h"
#include "host/cli/memory_budget.h"
#include "host/cli/own_terminal.h"
#include "host/cli/private_stored_path.h"
#include "host/cli/whole_file.h"
#include "host/simulator/bundle_pipl.h"
#include "host/simulator/filter_availability.h"
#include "host/simulator/plugin_module.h"
#include "host/simulator/smart_filter.h"

namespace kovira::host {
namespace {

std::vector<std::uint8_t> readIccProfile(const std::filesystem::path& path) {
    std::vector<std::uint8_t> profile = readWholeFile(path, "colour profile", kMaxIccProfileBytes);
    // Every ICC profile has a 128-byte header with the signature "acsp" at byte 36.
    const bool looksLikeProfile = profile.size() >= 128 && profile[36] == 'a' && profile[37] == 'c' &&
                                  profile[38] == 's' && profile[39] == 'p';
    if (!looksLikeProfile) throw CliError("colour profile " + path.string() + " is not an ICC profile");
    return profile;
}

ImageFootprint footprintOf(const ImageInfo& info, std::int16_t imageMode, int depth, bool alpha, bool smartFilter) {
    const Document pixel(imageMode, depth, 1, 1, alpha ? 1 : 0);
    return ImageFootprint{
        .pixels = static_cast<std::uint64_t>(info.width) * static_cast<std::uint64_t>(info.height),
        .fileSampleBytes = sizeof(float) * static_cast<std::uint64_t>(info.colorBands + (info.hasAlpha ? 1 : 0)),
        .documentPixelBytes = pixel.pixelBytes(),
        .exchangePixelBytes = 3 * pixel.sampleBytes(),
        .metadataBytes = info.metadataBytes,
        .smartFilter = smartFilter,
    };
}

std::string rectText(const PixelRect& rect) {
    return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," + std::to_string(rect.right) + "," +
           std::to_string(rect.bottom);
}

std::unique_ptr<PluginModule> loadPlugin(const std::filesystem::path& bundle) {
    if (!std::filesystem::is_directory(bundle)) throw CliError("no plug-in bundle at " + bundle.string());
    try {
        return std::make_unique<PluginModule>(bundle);
    } catch (const std::exception& error) {
        throw CliError("cannot load plug-in " + bundle.string() + ": " + error.what());
    }
}

Pipl readPipl(const std::filesystem::path& bundle) {
    try {
        return readBundlePipl(bundle);
    } catch (const std::exception& error) {
        throw CliError("cannot load plug-in " + bundle.string() + ": " + error.what());
    }
}

// What the host's menu would say of this document, before any of the plug-in's code is loaded.
void requireEnabled(const Pipl& pipl, const DocumentTraits& document, DocumentMode mode) {
    const std::optional<Unavailable> unavailable = unavailableFor(pipl, document);
    if (!unavailable) return;
    if (unavailable->reason == Unavailable::Reason::mode) {
        throw CliError(filterTitle(pipl) + " is not available for " + std::string(documentModeName(mode)) + " " +
                       std::to_string(document.depth) + "-bit documents");
    }
    throw CliError(unavailable->text);
}

void reportViolations(const std::vector<std::string>& violations, std::ostream& err) {
    for (const std::string& violation : violations) {
        err << "kovira-host: the plug-in broke a host rule: " << violation << std::endl;
    }
}

// What the runs leave: the last result, and on 0 the document and the descriptor.
struct Rendering {
    int16 result = noErr;
    Document document;
    std::optional<Descriptor> descriptor;
};

// --repeat: each run on a fresh host over the document the previous one left;
// the module stays loaded.
Rendering runRepeatedly(const PluginModule& plugin, Document document, const HostOptions& options, int repeat,
                        std::ostream& err) {
    Rendering rendering{noErr, std::move(document), std::nullopt};
    for (int run = 0; run < repeat; ++run) {
        HostSimulator host(rendering.document, options);
        rendering.result = runFilter(plugin, host);
        // Before the violations are read: the destructor's check would come too late.
        host.checkBalance();
        reportViolations(host.violations(), err);
        if (rendering.result != noErr) break;
        rendering.document = host.document();
        rendering.descriptor = host.currentDescriptor();
    }
    return rendering;
}

// --smart-filter: the first application, then the re-renders on changed content.
Rendering runAsSmartFilter(const PluginModule& plugin, const Document& input, const HostOptions& options,
                           int rerenders, std::ostream& err) {
    SmartFilter smart(plugin, options);
    SmartFilterStep step = smart.apply(input);
    reportViolations(step.violations, err);
    for (int rerender = 1; rerender <= rerenders && step.result == noErr; ++rerender) {
        step = smart.rerender(changedContent(input, rerender));
        reportViolations(step.violations, err);
    }
    if (step.result != noErr) return Rendering{step.result, input, std::nullopt};
    return Rendering{noErr, smart.rendered().value_or(input), smart.settings()};
}

int runAbout(const std::filesystem::path& bundle, std::ostream& out, std::ostream& err) {
    const std::unique_ptr<PluginModule> plugin = loadPlugin(bundle);
    HostSimulator host(Document(plugInModeRGBColor, 8, 1, 1));
    const int16 result = callSelector(*plugin, host, filterSelectorAbout);
    host.checkBalance();
    reportViolations(host.violations(), err);
    out << "result: " << result << std::endl;
    return exitStatusForResult(result);
}

}  // namespace

int exitStatusForResult(int result) {
    if (result == noErr) return kExitSuccess;
    if (result == userCanceledErr) return kExitCancelled;
    return kExitFailed;
}

std::filesystem::path defaultPluginBundle(const std::filesystem::path& executable) {
    return executable.parent_path() / "KoviraPlugin.plugin";
}

int runFilterHost(const CommandLine& commandLine, const std::filesystem::path& executable, std::ostream& out,
                  std::ostream& err) {
    const std::filesystem::path bundle =
        commandLine.plugin.empty() ? defaultPluginBundle(executable) : commandLine.plugin;
    if (commandLine.about) return runAbout(bundle, out, err);

    // Everything is checked before anything is loaded or run.
    if (!isWritableImageName(commandLine.output)) {
        throw CliError("cannot write image " + commandLine.output.string() +
                       ": its extension is not .png, .tif, .tiff, .jpg or .jpeg");
    }
    std::vector<RoleFile> roles = {{"INPUT", commandLine.input, false}, {"OUTPUT", commandLine.output, true}};
    if (commandLine.record) roles.push_back({"--record", *commandLine.record, true});
    requireDistinctFiles(roles);
    // Made now, so that a place or a name they cannot have is found before the filter runs.
    PendingFile output(commandLine.output, "image");
    std::optional<PendingFile> record;
    if (commandLine.record) record.emplace(*commandLine.record, "descriptor file");
    std::vector<std::uint8_t> iccProfile;
    if (commandLine.icc) iccProfile = readIccProfile(*commandLine.icc);
    std::optional<Descriptor> replayed;
    if (commandLine.replay) replayed = readDescriptorFile(*commandLine.replay);
    if (!std::filesystem::is_directory(bundle)) throw CliError("no plug-in bundle at " + bundle.string());
    const Pipl pipl = readPipl(bundle);
    // Without terminology the host has no event to record the settings under, nor to replay.
    if ((commandLine.record || commandLine.replay || commandLine.smartFilter) && !commandLine.ignorePipl &&
        !(pipl.hasTerminology && pipl.terminology)) {
        throw CliError(filterTitle(pipl) + " has no terminology in its PiPL: the host would not record or replay "
                       "its settings");
    }
    if (commandLine.smartFilter && !commandLine.ignorePipl && !pipl.filterLayerSupport) {
        throw CliError(filterTitle(pipl) + " cannot be a smart filter: its PiPL declares no filter-layer support");
    }

    const ImageInfo info = probeImageFile(commandLine.input);
    if (info.width > kLargestDocumentSide || info.height > kLargestDocumentSide) {
        throw CliError("image " + commandLine.input.string() + " is " + std::to_string(info.width) + "x" +
                       std::to_string(info.height) + "; the host's documents are at most " +
                       std::to_string(kLargestDocumentSide) + " pixels a side");
    }
    const DocumentMode mode = commandLine.mode.value_or(info.colorBands == 1 ? DocumentMode::gray : DocumentMode::rgb);
    const int depth = commandLine.depth.value_or(info.depth);
    const std::optional<int16> imageMode = hostImageMode(mode, depth);
    if (!imageMode) {
        throw CliError("the host has no " + std::to_string(depth) + "-bit " + std::string(documentModeName(mode)) +
                       " documents; see --help for the depths of each mode");
    }
    if (commandLine.rect && (commandLine.rect->right > info.width || commandLine.rect->bottom > info.height)) {
        throw CliError("--rect " + rectText(*commandLine.rect) + " is not inside the " + std::to_string(info.width) +
                       "x" + std::to_string(info.height) + " image");
    }
    if (!commandLine.ignorePipl) {
        requireEnabled(pipl,
                       DocumentTraits{
                           .imageMode = *imageMode,
                           .depth = depth,
                           .width = static_cast<int>(info.width),
                           .height = static_cast<int>(info.height),
                           .selection = commandLine.rect.has_value(),
                           .transparency = commandLine.alpha ? Transparency::editable : Transparency::none,
                       },
                       mode);
    }
    requireWithinBudget(footprintOf(info, *imageMode, depth, commandLine.alpha, commandLine.smartFilter.has_value()),
                        memoryBudget());

    const RasterImage image = loadImageFile(commandLine.input);
    Document document = buildDocument(image, mode, depth, commandLine.alpha);

    HostOptions options;
    options.rowPadding = commandLine.pad;
    if (commandLine.rect) {
        options.filterRect = VRect{commandLine.rect->top, commandLine.rect->left, commandLine.rect->bottom,
                                   commandLine.rect->right};
    }
    options.iccProfile = commandLine.icc ? iccProfile : image.iccProfile;
    options.offerIccProfiles = !options.iccProfile.empty();
    // With a descriptor and --dialog: an action step whose dialog toggle is on.
    options.playInfo = commandLine.dialog ? plugInDialogDisplay : plugInDialogDontDisplay;
    options.descriptor = replayed;
    options.ignorePipl = commandLine.ignorePipl;

    std::optional<PrivateStoredPath> storedApp;
    if (commandLine.app) {
        storedApp.emplace(bundle, appBundleOfOption(*commandLine.app));
    } else {
        // With --stop-after nobody sits at the run's terminal to answer a chooser.
        requireStoredAppWithoutTerminal(bundle, commandLine.stopAfter.has_value());
    }
    const std::unique_ptr<PluginModule> plugin = loadPlugin(storedApp ? storedApp->pluginBundle() : bundle);
    tellWhenAWaitHasNoWayOut(commandLine, err);
    const Rendering rendering =
        commandLine.smartFilter
            ? runAsSmartFilter(*plugin, document, options, *commandLine.smartFilter, err)
            : runRepeatedly(*plugin, std::move(document), options, commandLine.repeat, err);
    out << "result: " << rendering.result << std::endl;
    if (rendering.result != noErr) return exitStatusForResult(rendering.result);

    RasterImage written = documentImage(rendering.document);
    if (written.colorBands == image.colorBands) written.iccProfile = image.iccProfile;
    output.commit(encodeImageFile(commandLine.output, written));
    if (record) {
        const std::string text = formatDescriptorText(rendering.descriptor.value_or(Descriptor{}));
        record->commit(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    return kExitSuccess;
}

}  // namespace kovira::host
