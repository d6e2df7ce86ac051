// The document and advanceState: what the host reads of the plug-in's request,
// how it stages inData and outData, and what it takes back into the document.
#include <cstring>
#include <limits>
#include <string>

#include "host/simulator/call_text.h"
#include "host/simulator/host_rect.h"
#include "host/simulator/host_state.h"
#include "host/simulator/output_poison.h"
#include "host/simulator/plane_rows.h"

namespace kovira::host {

namespace {

// Row padding carries this byte, so that a plug-in that passes it along is visible.
constexpr std::uint8_t kPaddingByte = 0xA5;

OSErr advanceStateProc() {
    CurrentHost host("advanceState");
    return host ? host->advanceState() : kNoHostError;
}

}  // namespace

void HostSimulator::State::installAdvanceState() { record.advanceState = advanceStateProc; }

VRect HostSimulator::State::wholeDocument() const {
    return VRect{0, 0, document.height(), document.width()};
}

HostSimulator::Request HostSimulator::State::request() const {
    if (uses32BitCoordinates()) {
        return {bigDocument.inRect32, bigDocument.outRect32, bigDocument.maskRect32};
    }
    return {wideRect(record.inRect), wideRect(record.outRect), wideRect(record.maskRect)};
}

bool HostSimulator::State::readRequest(Request& request) {
    request = this->request();
    if (!uses32BitCoordinates() && !fits16Bits(document)) {
        log.misuse("a 16-bit request on a " + std::to_string(document.width()) + " x " +
                   std::to_string(document.height()) +
                   " document, which 16-bit rectangles cannot hold: PluginUsing32BitCoordinates is not set");
        return false;
    }
    return true;
}

bool HostSimulator::State::checkRequest(const char* name, const VRect& rect, int loPlane, int hiPlane,
                                        const VRect& bounds, const char* boundsName) {
    bool good = true;
    if (rect.top > rect.bottom || rect.left > rect.right) {
        log.misuse(std::string(name) + " " + rectText(rect) + " is inverted");
        good = false;
    } else if (!isAllZero(rect) && !contains(bounds, rect)) {
        log.misuse(std::string(name) + " " + rectText(rect) + " is outside " + boundsName + " " + rectText(bounds));
        good = false;
    }
    const bool hasPixels = rectWidth(rect) > 0 && rectHeight(rect) > 0;
    if (hasPixels && (loPlane < 0 || loPlane > hiPlane || hiPlane >= document.planes())) {
        log.misuse(std::string(name) + " planes " + std::to_string(loPlane) + " to " + std::to_string(hiPlane) +
                   " are out of range for a document of " + std::to_string(document.planes()) + " planes");
        good = false;
    }
    return good;
}

bool HostSimulator::State::fill(const char* name, const VRect& rect, int loPlane, int hiPlane, int padding,
                                bool poison, std::vector<std::uint8_t>& buffer, int32& rowBytes) {
    const auto width = static_cast<std::size_t>(rectWidth(rect));
    const auto height = static_cast<std::size_t>(rectHeight(rect));
    const std::size_t planes = width > 0 && height > 0 ? static_cast<std::size_t>(hiPlane - loPlane + 1) : 0;
    const std::size_t pixelBytes = planes * document.sampleBytes();
    const std::size_t row = width * pixelBytes + static_cast<std::size_t>(std::max(0, padding));
    if (row > static_cast<std::size_t>(std::numeric_limits<int32>::max())) {
        log.misuse(std::string(name) + " rows do not fit the host's row length");
        return false;
    }
    if (!poison && width > 0 && height > 0 && !document.holdsPixels()) {
        log.misuse(std::string(name) + " requested of a document that holds no pixels");
        return false;
    }
    rowBytes = static_cast<int32>(row);
    buffer.assign(height > 0 && width > 0 ? row * height : 0, kPaddingByte);
    for (std::size_t y = 0; y < height && width > 0; ++y) {
        std::uint8_t* to = buffer.data() + y * row;
        if (poison) {
            fillPoisonRow(to, y, width * pixelBytes);
            continue;
        }
        copyPlanes(to, pixelBytes, document.pixel(rect.left, rect.top + static_cast<int>(y)), document.pixelBytes(),
                   static_cast<std::size_t>(loPlane) * document.sampleBytes(), width);
    }
    return true;
}

OSErr HostSimulator::State::advanceState() {
    Request request;
    const bool readable = readRequest(request);
    log.record("advanceState", std::string(uses32BitCoordinates() ? "32-bit " : "") + "in " + rectText(request.in) +
                                   " planes " + std::to_string(record.inLoPlane) + " to " +
                                   std::to_string(record.inHiPlane) + ", out " + rectText(request.out) + " planes " +
                                   std::to_string(record.outLoPlane) + " to " + std::to_string(record.outHiPlane) +
                                   ", mask " + rectText(request.mask));
    if (options.onAdvanceState) {
        options.onAdvanceState();
    }
    if (options.advanceStateResult != noErr) {
        return options.advanceStateResult;
    }
    if (!readable) {
        return kParameterError;
    }
    if (uses32BitCoordinates()) {
        // From now on a correct filter reads only the 32-bit fields.
        record.filterRect = kUnusableRect;
        record.inRect = kUnusableRect;
        record.outRect = kUnusableRect;
        record.maskRect = kUnusableRect;
    }
    const VRect inRect = request.in;
    const VRect outRect = request.out;
    const int inLo = record.inLoPlane;
    const int inHi = record.inHiPlane;
    const int outLo = record.outLoPlane;
    const int outHi = record.outHiPlane;
    std::lock_guard lock(mutex);
    const bool writesOutside = filterCase && filterCase->writesOutsideSelection;
    const bool inGood = checkRequest("inRect", inRect, inLo, inHi, filterRect, "filterRect");
    const bool outGood = checkRequest("outRect", outRect, outLo, outHi, writableRect(),
                                      writesOutside ? "the document" : "filterRect");
    if (!inGood || !outGood) {
        return kParameterError;
    }

    int32 inRowBytes = 0;
    int32 outRowBytes = 0;
    if (!fill("inData", inRect, inLo, inHi, options.rowPadding, false, inBuffer, inRowBytes) ||
        !fill("outData", outRect, outLo, outHi, options.outRowPadding.value_or(options.rowPadding), poisonsOutput(),
              outBuffer, outRowBytes)) {
        haveOutput = false;
        return kParameterError;
    }
    record.inData = inBuffer.data();
    record.inRowBytes = inRowBytes;
    record.outData = outBuffer.data();
    record.outRowBytes = outRowBytes;
    haveOutput = true;
    outputRect = outRect;
    outputLoPlane = outLo;
    outputHiPlane = outHi;
    outputRowBytes = static_cast<std::size_t>(outRowBytes);
    return noErr;
}

void HostSimulator::State::commitOutput() {
    std::lock_guard lock(mutex);
    if (!haveOutput) {
        return;
    }
    // The host takes what lies where the filter may write, and nothing else.
    const VRect bounds = writableRect();
    const VRect area{std::max(outputRect.top, bounds.top), std::max(outputRect.left, bounds.left),
                     std::min(outputRect.bottom, bounds.bottom), std::min(outputRect.right, bounds.right)};
    const auto width = static_cast<std::size_t>(rectWidth(area));
    const auto height = static_cast<std::size_t>(rectHeight(area));
    if (width == 0 || height == 0) {
        return;
    }
    const std::size_t pixelBytes = static_cast<std::size_t>(outputHiPlane - outputLoPlane + 1) * document.sampleBytes();
    if (poisonsOutput()) {
        reportUnwrittenRows(area, pixelBytes);
    }
    const std::size_t planeOffset = static_cast<std::size_t>(outputLoPlane) * document.sampleBytes();
    for (std::size_t row = 0; row < height; ++row) {
        const int y = area.top + static_cast<int>(row);
        const std::uint8_t* from = outBuffer.data() + static_cast<std::size_t>(y - outputRect.top) * outputRowBytes +
                                   static_cast<std::size_t>(area.left - outputRect.left) * pixelBytes;
        copyPlanesBack(document.pixel(area.left, y), document.pixelBytes(), planeOffset, from, pixelBytes, width);
    }
}

void HostSimulator::State::reportUnwrittenRows(const VRect& area, std::size_t pixelBytes) {
    std::vector<int> unwritten;
    for (int y = area.top; y < area.bottom; ++y) {
        const std::size_t row = static_cast<std::size_t>(y - outputRect.top);
        const std::uint8_t* bytes = outBuffer.data() + row * outputRowBytes;
        const std::size_t first = static_cast<std::size_t>(area.left - outputRect.left) * pixelBytes;
        const std::size_t last = static_cast<std::size_t>(area.right - outputRect.left) * pixelBytes;
        if (isPoisonRow(bytes, row, first, last)) {
            unwritten.push_back(y);
        }
    }
    if (unwritten.empty()) {
        return;
    }
    std::string rows;
    for (std::size_t i = 0; i < unwritten.size() && i < 8; ++i) {
        rows += (i == 0 ? "" : ", ") + std::to_string(unwritten[i]);
    }
    if (unwritten.size() > 8) {
        rows += ", ...";
    }
    log.misuse(std::to_string(unwritten.size()) + " row(s) of outData never written (document rows " + rows +
               "): the host did not copy the source there, so the document shows its fill");
}

}  // namespace kovira::host
