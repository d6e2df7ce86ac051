// The command line of kovira-host: what each option asks for, checked for form and range.
#include "host/cli/command_line.h"

#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "host/cli/cli_error.h"
#include "host/cli/shown_text.h"
#include "posix/decimal.h"

namespace kovira::host {
namespace {

std::string quoted(std::string_view text) { return shownText(text, '\''); }

// A plain decimal integer: digits only, the whole text, within [low, high].
std::optional<int> parseInteger(std::string_view text, int low, int high) {
    const std::optional<int> value = parseDecimal<int>(text);
    if (!value || *value < low || *value > high) return std::nullopt;
    return value;
}

int integerOption(std::string_view option, std::string_view text, int low, int high) {
    if (const auto value = parseInteger(text, low, high)) return *value;
    throw CliError(std::string(option) + " takes a whole number from " + std::to_string(low) +
                   " to " + std::to_string(high) + ", not " + quoted(text));
}

PixelRect rectOption(std::string_view text) {
    const std::string message = "--rect takes L,T,R,B: four whole numbers with L <= R and T <= B, not " +
                                quoted(text);
    std::vector<int> values;
    std::string_view rest = text;
    for (;;) {
        const std::size_t comma = rest.find(',');
        const auto value = parseInteger(rest.substr(0, comma), 0, std::numeric_limits<std::int32_t>::max());
        if (!value) throw CliError(message);
        values.push_back(*value);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (values.size() != 4) throw CliError(message);
    const PixelRect rect{values[0], values[1], values[2], values[3]};
    if (rect.left > rect.right || rect.top > rect.bottom) throw CliError(message);
    return rect;
}

template <typename T>
void setOnce(std::optional<T>& slot, T value, std::string_view option) {
    if (slot) throw CliError(std::string(option) + " is given more than once");
    slot = std::move(value);
}

void setFlag(bool& flag, std::string_view option) {
    if (flag) throw CliError(std::string(option) + " is given more than once");
    flag = true;
}

std::filesystem::path pathOption(std::string_view option, std::string_view text) {
    if (text.empty()) throw CliError(std::string(option) + " takes a file name, not an empty one");
    return std::filesystem::path(text);
}

bool takesValue(std::string_view option) {
    for (std::string_view name : {"--plugin", "--app", "--mode", "--depth", "--rect", "--pad", "--icc",
                                  "--record", "--replay", "--repeat", "--smart-filter", "--stop-after"}) {
        if (option == name) return true;
    }
    return false;
}

}  // namespace

CommandLine parseCommandLine(std::span<const char* const> arguments) {
    CommandLine commandLine;
    std::optional<std::filesystem::path> plugin;
    std::optional<int> pad;
    std::optional<int> repeat;
    std::vector<std::string_view> positional;
    bool optionsEnded = false;

    // --help wins over anything else on the line, mistakes included.
    for (const char* argument : arguments) {
        const std::string_view text = argument;
        if (text == "--") break;
        if (text == "--help" || text == "-h") {
            commandLine.help = true;
            return commandLine;
        }
    }

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (optionsEnded || !argument.starts_with("-") || argument == "-") {
            positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::string_view option = argument;
        std::optional<std::string_view> value;
        if (const std::size_t equals = argument.find('='); argument.starts_with("--") && equals != std::string_view::npos) {
            option = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        if (takesValue(option)) {
            if (!value) {
                if (i + 1 >= arguments.size()) throw CliError(std::string(option) + " needs a value");
                value = arguments[++i];
            }
        } else if (value) {
            throw CliError(std::string(option) + " takes no value");
        }

        if (option == "--plugin") {
            setOnce(plugin, pathOption(option, *value), option);
        } else if (option == "--app") {
            setOnce(commandLine.app, pathOption(option, *value), option);
        } else if (option == "--mode") {
            const auto mode = parseDocumentMode(*value);
            if (!mode) {
                throw CliError("--mode takes rgb, gray, cmyk, lab, hsb, hsl, duotone, indexed, bitmap or multichannel, not " +
                               quoted(*value));
            }
            setOnce(commandLine.mode, *mode, option);
        } else if (option == "--depth") {
            const auto depth = parseInteger(*value, 8, 32);
            if (!depth || (*depth != 8 && *depth != 16 && *depth != 32)) {
                throw CliError("--depth takes 8, 16 or 32, not " + quoted(*value));
            }
            setOnce(commandLine.depth, *depth, option);
        } else if (option == "--rect") {
            setOnce(commandLine.rect, rectOption(*value), option);
        } else if (option == "--alpha") {
            setFlag(commandLine.alpha, option);
        } else if (option == "--pad") {
            setOnce(pad, integerOption(option, *value, 0, kMaxPad), option);
        } else if (option == "--icc") {
            setOnce(commandLine.icc, pathOption(option, *value), option);
        } else if (option == "--record") {
            setOnce(commandLine.record, pathOption(option, *value), option);
        } else if (option == "--replay") {
            setOnce(commandLine.replay, pathOption(option, *value), option);
        } else if (option == "--dialog") {
            setFlag(commandLine.dialog, option);
        } else if (option == "--repeat") {
            setOnce(repeat, integerOption(option, *value, 1, kMaxRepeat), option);
        } else if (option == "--smart-filter") {
            setOnce(commandLine.smartFilter, integerOption(option, *value, 0, kMaxRepeat), option);
        } else if (option == "--stop-after") {
            setOnce(commandLine.stopAfter, integerOption(option, *value, 0, kMaxStopAfter), option);
        } else if (option == "--about") {
            setFlag(commandLine.about, option);
        } else if (option == "--ignore-pipl") {
            setFlag(commandLine.ignorePipl, option);
        } else {
            throw CliError("unknown option " + quoted(option));
        }
    }
    commandLine.plugin = plugin.value_or(std::filesystem::path());
    commandLine.pad = pad.value_or(0);
    commandLine.repeat = repeat.value_or(1);
    // A smart filter keeps its own settings and play modes, and renders its own content.
    if (commandLine.smartFilter) {
        const std::pair<bool, const char*> others[] = {
            {repeat.has_value(), "--repeat"}, {commandLine.replay.has_value(), "--replay"},
            {commandLine.dialog, "--dialog"}};
        for (const auto& [given, name] : others) {
            if (given) throw CliError(std::string("--smart-filter cannot be combined with ") + name);
        }
    }
    const bool positionalOptional = commandLine.about && positional.empty();
    if (!positionalOptional) {
        if (positional.size() != 2) {
            throw CliError("expected INPUT and OUTPUT, got " + std::to_string(positional.size()) +
                           (positional.size() == 1 ? " file name" : " file names"));
        }
        commandLine.input = pathOption("INPUT", positional[0]);
        commandLine.output = pathOption("OUTPUT", positional[1]);
    }
    return commandLine;
}

std::string usageText() {
    return R"(Usage: kovira-host [options] INPUT OUTPUT
Runs the Kovira filter plug-in on an image as the host would, and writes the result.

  --plugin BUNDLE     plug-in bundle to load (default: the KoviraPlugin.plugin built beside it)
  --app APP           the Kovira app for this run, its bundle or the executable inside it;
                      the plug-in's stored app path is left as it is
  --mode MODE         document mode: rgb gray cmyk lab hsb hsl duotone indexed bitmap multichannel (default: the file's own)
  --depth 8|16|32     document depth (default: the file's own)
  --rect L,T,R,B      filter rectangle (default: the whole image)
  --alpha             give the document a transparency plane
  --pad N             bytes of row padding the host adds to inRowBytes and outRowBytes
  --icc FILE          colour profile offered to the plug-in (default: the file's embedded profile, if any)
  --record FILE       write the scripting descriptor the plug-in leaves
  --replay FILE       hand the plug-in a recorded descriptor (the host's "don't display" play mode)
  --dialog            play mode "display": the host asks for the plug-in's dialog;
                      with --replay, a recorded step whose dialog is shown
  --repeat N          run the filter N times on the same document in one host process
  --smart-filter N    apply the filter as a smart filter, then render it again N times
                      on the smart object's changed content
  --about             run the About selector only
  --ignore-pipl       call the plug-in in any mode, depth and size, with outData
                      copied from the source, as a host that ignores its PiPL would
  --stop-after S      nobody at the terminal: press "Stop waiting" S seconds after
                      the wait for the app begins; the chooser gets no answer,
                      alerts go on, a run without a valid stored app and
                      without --app is refused
  --help              show this text

INPUT is a PNG, TIFF or JPEG file. Its own mode is rgb for colour images and gray
for one-band ones; its own depth is 8 for 8-bit files, 16 for 16-bit ones and 32
for float TIFFs. CMYK and Lab files are converted to RGB as they are read, with
8 bits when they have 8 and with 16 otherwise. Depths: rgb and gray take 8, 16 and 32; cmyk, lab, hsb, hsl,
duotone and multichannel take 8 and 16; indexed and bitmap take 8. 16-bit
documents use the host's 0..32768 range; 32-bit documents hold linear light
(the file's value raised to 2.2). Other modes are converted from RGB with the
simulated host's colour management; indexed documents use a 3-3-2 palette and
bitmap documents a 50% threshold.

--alpha takes the image's alpha band (opaque when it has none); without it an
alpha band of the file is dropped. Images may be up to 300000 pixels a side,
as the host's documents; the host hands the plug-in its 32-bit coordinates
(bigDocumentData) as current hosts do. --rect is in pixels, right and bottom
exclusive, and must lie inside the image; N for --pad is 0 to 65536 and for
--repeat 1 to 10000, S for --stop-after 0 to 86400. Without a terminal and
without --stop-after a wait for the app has no way out but a signal. A
descriptor file is text, one item a line: key, type and value as
four-character codes separated by spaces (for example "styL KvSt KVRn"); a code that is not printable is written 0x and eight hex
digits; empty lines and lines starting with # are skipped. --record writes
the file after a run that ends with 0. --repeat runs each time over the
document the previous run left and stops at the first result that is not 0.
--smart-filter N (0 to 10000) applies the filter as the host applies one to a
smart object: the first application records its settings as an action step
does, and each of the N re-renders replays them without a dialog on the
content as it has changed: re-render k works on INPUT mirrored left to right
when k is odd and on INPUT itself when k is even. OUTPUT is the last
rendering, and --record writes the settings kept with the smart filter. It
needs the PiPL's filter-layer support and terminology, and is not combined
with --repeat, --replay or --dialog.
With --about, INPUT and OUTPUT may be left out; they are never read or written.

Without --app the plug-in runs the app whose path it has stored (in
Contents/Resources/kovira_gui_path.txt of its bundle here, in the user's
settings folder on a Mac), and asks for one on the terminal when it has none.
With neither a stored app nor a terminal, kovira-host says so and exits with 3.

The host honours the bundle's PiPL (Contents/Resources/PiPLs.json and the PiPL
resource in <executable>.rsrc, which must agree), read before the plug-in's
code is loaded: a bundle without one is not loaded; a document whose mode and
depth the PiPL does not enable, whose filter case it cannot filter, or that is
larger than it allows ends with "<filter> is not available for ..." and exit
status 3; the entry point is the one it names; where it asks the host not to
copy the source, outData starts as a fixed pattern; only the filter rectangle
is taken back unless it lets the filter write outside the selection.

INPUT, the --icc profile and the --replay file must be regular files; a
profile may have at most 16 MB and a descriptor file at most 1 MB. The image's
size is checked from its header before it is decoded: one whose document,
host buffers and staging copies need more than half the machine's memory (at
most 4 GiB) is refused; a PNG's metadata counts too, and more than 64 MB of it
(inflated) is refused. Image data that is truncated or damaged is refused.

OUTPUT is written only when the result is 0, to a temporary file in its
folder made before the filter runs and renamed into place (as is the --record
file); whatever is at the name, a symlink too, is replaced. INPUT, OUTPUT
and the --record file must be three different files. SIGINT, SIGTERM and
SIGHUP remove the temporary files and end kovira-host by that signal. Its format comes
from its extension (.png, .tif, .tiff, .jpg, .jpeg). It holds RGB, or one gray band for
gray documents; every other mode is converted to RGB. 8-bit documents are
written with 8 bits; 16-bit documents with 16 bits to PNG and TIFF; 32-bit
documents as float TIFF (gamma-encoded values, as read) or 16-bit PNG; JPEG
is always 8-bit. The transparency plane is written as alpha where the format
has it. An embedded profile of INPUT goes with OUTPUT when both hold the same
kind of colour (RGB or gray).

Prints "result: N" with the plug-in's result. Exit status: 0 for result 0,
1 for -128 (cancelled), 2 for -1 or any other failure of the plug-in, and 3
for kovira-host's own errors (bad options, unreadable, damaged or too large
input, unwritable output, a plug-in that cannot be loaded); those print one
line on standard error and write nothing.
)";
}

}  // namespace kovira::host
