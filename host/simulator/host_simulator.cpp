#include "host/simulator/host_simulator.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>

#include "host/simulator/call_log.h"
#include "host/simulator/color_space_suite.h"
#include "host/simulator/descriptor_store.h"
#include "host/simulator/handle_store.h"
#include "host/simulator/output_poison.h"
#include "host/simulator/plane_rows.h"

namespace kovira::host {

namespace {

constexpr OSErr kParameterError = -50;
constexpr OSErr kNoHostError = -1;
constexpr SPErr kSuiteNotFound = static_cast<SPErr>(0x53214664);     // 'S!Fd'
constexpr SPErr kSuiteBadParameter = static_cast<SPErr>(0x5061726D);  // 'Parm'
// Row padding carries this byte, so that a plug-in that passes it along is visible.
constexpr std::uint8_t kPaddingByte = 0xA5;
// What the 16-bit rectangles hold where they cannot or must not be used: inverted, so a
// filter that takes its size from them meets a negative one.
constexpr Rect kUnusableRect{-1, -1, -2, -2};
constexpr int kLargestSide16 = std::numeric_limits<int16>::max();

std::string rectText(const VRect& rect) {
    std::ostringstream text;
    text << "(" << rect.top << ", " << rect.left << ", " << rect.bottom << ", " << rect.right << ")";
    return text.str();
}

std::string pointerText(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

VRect wideRect(const Rect& rect) { return VRect{rect.top, rect.left, rect.bottom, rect.right}; }

bool isAllZero(const VRect& rect) {
    return rect.top == 0 && rect.left == 0 && rect.bottom == 0 && rect.right == 0;
}

bool contains(const VRect& outer, const VRect& inner) {
    return inner.top >= outer.top && inner.left >= outer.left && inner.bottom <= outer.bottom &&
           inner.right <= outer.right;
}

std::int64_t rectWidth(const VRect& rect) { return std::max<std::int64_t>(0, std::int64_t{rect.right} - rect.left); }
std::int64_t rectHeight(const VRect& rect) { return std::max<std::int64_t>(0, std::int64_t{rect.bottom} - rect.top); }

bool fits16Bits(const Document& document) {
    return document.width() <= kLargestSide16 && document.height() <= kLargestSide16;
}

std::string fourCharText(std::uint32_t code) {
    std::string text = "'";
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((code >> shift) & 0xFF);
        text += (c >= 32 && c < 127) ? c : '?';
    }
    return text + "'";
}

}  // namespace

class HostSimulator::State {
public:
    State(Document document, HostOptions options);

    OSErr advanceState();
    void commitOutput();
    SPErr acquireSuite(const char* name, int32 version, const void** suite);
    SPErr releaseSuite(const char* name, int32 version);
    template <typename Color>
    SPErr convert(const char* proc, int16 inputSpace, int16 outputSpace, Color* colors, int16 count);
    void checkBalance();
    // False, after reporting it, for a call from any thread but the one that calls PluginMain.
    bool checkCaller(const char* proc);

    Document document;
    const HostOptions options;
    const std::thread::id mainThread = std::this_thread::get_id();
    CallLog log;
    HandleStore handles{log};
    DescriptorStore descriptors{log, handles};

    FilterRecord record{};
    BigDocumentStruct bigDocument{};
    VRect filterRect{};
    HandleProcs handleProcs{};
    PIDescriptorParameters descriptorParameters{};
    ReadDescriptorProcs readProcs{};
    WriteDescriptorProcs writeProcs{};
    SPBasicSuite basicSuite{};
    PSColorSpaceSuite1 colorSuite{};
    Handle profileHandle = nullptr;
    intptr_t pluginData = 0;
    int conversions = 0;  // Convert8 and Convert16 calls so far
    int platformObject = 0;  // stands for the host's platform data; only its address matters
    std::atomic<int> entryCalls{0};
    std::atomic<bool> startOpen{false};

    mutable std::mutex mutex;  // everything below
    std::vector<std::uint8_t> inBuffer;
    std::vector<std::uint8_t> outBuffer;
    bool haveOutput = false;
    VRect outputRect{};
    int outputLoPlane = 0;
    int outputHiPlane = -1;
    std::size_t outputRowBytes = 0;
    std::optional<FilterCaseInfo> filterCase;
    int acquires = 0;
    int releases = 0;

    VRect wholeDocument() const;
    // Where the filter may write: filterRect, or the whole document when its case allows.
    VRect writableRect() const;
    bool poisonsOutput() const { return filterCase && filterCase->dontCopySourceToDestination; }
    // The plug-in has said that it reads and writes the 32-bit fields.
    bool uses32BitCoordinates() const { return record.bigDocumentData != nullptr && bigDocument.PluginUsing32BitCoordinates != 0; }
    using Request = HostSimulator::Request;
    Request request() const;
    // Where the host reads the plug-in's request; false, reported, when it cannot be read soundly.
    bool readRequest(Request& request);

private:
    bool checkRequest(const char* name, const VRect& rect, int loPlane, int hiPlane, const VRect& bounds,
                      const char* boundsName);
    // Fills `buffer` with the planes of `rect`, rows `rowBytes` apart, or with
    // the poison pattern; false when too large.
    bool fill(const char* name, const VRect& rect, int loPlane, int hiPlane, int padding, bool poison,
              std::vector<std::uint8_t>& buffer, int32& rowBytes);
    void reportUnwrittenRows(const VRect& area, std::size_t pixelBytes);
};

namespace {

// The host's procedures carry no context, so they find the one simulator here.
// Procs hold the shared lock while they run; the simulator's destructor takes it
// exclusively, so a stray call from a plug-in thread never meets a half-gone host.
std::shared_mutex gCurrentMutex;
HostSimulator::State* gCurrent = nullptr;

class CurrentHost {
public:
    explicit CurrentHost(const char* proc) : lock_(gCurrentMutex), state_(gCurrent) {
        if (state_ == nullptr) {
            std::fprintf(stderr, "host: misuse: %s called when no host is running\n", proc);
            std::fflush(stderr);
        } else if (!state_->checkCaller(proc)) {
            // Refused: the host's API promises nothing on another thread.
            state_ = nullptr;
        }
    }
    explicit operator bool() const noexcept { return state_ != nullptr; }
    HostSimulator::State* operator->() const noexcept { return state_; }

private:
    std::shared_lock<std::shared_mutex> lock_;
    HostSimulator::State* state_;
};

OSErr advanceStateProc() {
    CurrentHost host("advanceState");
    return host ? host->advanceState() : kNoHostError;
}

Handle newHandleProc(int32 size) {
    CurrentHost host("newProc");
    if (!host) {
        return nullptr;
    }
    const Handle handle = host->handles.create(size);
    host->log.record("newProc", "size " + std::to_string(size) + " -> " + pointerText(handle));
    return handle;
}

void disposeHandleProc(Handle handle) {
    CurrentHost host("disposeProc");
    if (host) {
        host->log.record("disposeProc", pointerText(handle));
        host->handles.dispose(handle, "disposeProc");
    }
}

int32 getHandleSizeProc(Handle handle) {
    CurrentHost host("getSizeProc");
    if (!host) {
        return 0;
    }
    const int32 size = host->handles.size(handle);
    host->log.record("getSizeProc", pointerText(handle) + " -> " + std::to_string(size));
    return size;
}

OSErr setHandleSizeProc(Handle handle, int32 size) {
    CurrentHost host("setSizeProc");
    if (!host) {
        return kNoHostError;
    }
    host->log.record("setSizeProc", pointerText(handle) + " to " + std::to_string(size));
    return host->handles.resize(handle, size);
}

Ptr lockHandleProc(Handle handle, Boolean moveHigh) {
    CurrentHost host("lockProc");
    if (!host) {
        return nullptr;
    }
    host->log.record("lockProc", pointerText(handle) + (moveHigh ? ", move high" : ", in place"));
    return host->handles.lock(handle);
}

void unlockHandleProc(Handle handle) {
    CurrentHost host("unlockProc");
    if (host) {
        host->log.record("unlockProc", pointerText(handle));
        host->handles.unlock(handle);
    }
}

void recoverSpaceProc(int32 size) {
    CurrentHost host("recoverSpaceProc");
    if (host) {
        host->log.record("recoverSpaceProc", std::to_string(size));
    }
}

void disposeRegularHandleProc(Handle handle) {
    CurrentHost host("disposeRegularHandleProc");
    if (host) {
        host->log.record("disposeRegularHandleProc", pointerText(handle));
        if (host->handles.isLive(handle)) {
            host->log.misuse("disposeRegularHandleProc on a handle the host made: " + pointerText(handle));
        }
    }
}

PIReadDescriptor openReadDescriptorProc(PIDescriptorHandle descriptor, DescriptorKeyIDArray keys) {
    CurrentHost host("openReadDescriptorProc");
    if (!host) {
        return nullptr;
    }
    std::string detail = pointerText(descriptor) + ", keys";
    for (int index = 0; keys != nullptr && keys[index] != 0 && index < 64; ++index) {
        detail += " " + fourCharText(keys[index]);
    }
    const PIReadDescriptor token = host->descriptors.openRead(descriptor);
    host->log.record("openReadDescriptorProc", detail + " -> " + pointerText(token));
    return token;
}

OSErr closeReadDescriptorProc(PIReadDescriptor token) {
    CurrentHost host("closeReadDescriptorProc");
    if (!host) {
        return kNoHostError;
    }
    host->log.record("closeReadDescriptorProc", pointerText(token));
    return host->descriptors.closeRead(token);
}

Boolean getKeyProc(PIReadDescriptor token, DescriptorKeyID* key, DescriptorTypeID* type, int32* flags) {
    CurrentHost host("getKeyProc");
    if (!host) {
        return false;
    }
    DescriptorKeyID gotKey = 0;
    DescriptorTypeID gotType = 0;
    const bool found = host->descriptors.nextKey(token, &gotKey, &gotType, flags);
    if (found) {
        if (key != nullptr) {
            *key = gotKey;
        }
        if (type != nullptr) {
            *type = gotType;
        }
    }
    host->log.record("getKeyProc", pointerText(token) + " -> " +
                                       (found ? fourCharText(gotKey) + " of type " + fourCharText(gotType)
                                              : std::string("no more keys")));
    return found;
}

OSErr getEnumeratedProc(PIReadDescriptor token, DescriptorEnumID* value) {
    CurrentHost host("getEnumeratedProc");
    if (!host) {
        return kNoHostError;
    }
    const OSErr error = host->descriptors.enumerated(token, value);
    host->log.record("getEnumeratedProc", pointerText(token) + " -> " +
                                              (error == noErr ? fourCharText(*value)
                                                              : "error " + std::to_string(error)));
    return error;
}

PIWriteDescriptor openWriteDescriptorProc() {
    CurrentHost host("openWriteDescriptorProc");
    if (!host) {
        return nullptr;
    }
    const PIWriteDescriptor token = host->descriptors.openWrite();
    host->log.record("openWriteDescriptorProc", "-> " + pointerText(token));
    return token;
}

OSErr closeWriteDescriptorProc(PIWriteDescriptor token, PIDescriptorHandle* newDescriptor) {
    CurrentHost host("closeWriteDescriptorProc");
    if (!host) {
        return kNoHostError;
    }
    const OSErr error = host->descriptors.closeWrite(token, newDescriptor);
    host->log.record("closeWriteDescriptorProc",
                     pointerText(token) + " -> " +
                         (error == noErr ? pointerText(*newDescriptor) : "error " + std::to_string(error)));
    return error;
}

OSErr putEnumeratedProc(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID type,
                        DescriptorEnumID value) {
    CurrentHost host("putEnumeratedProc");
    if (!host) {
        return kNoHostError;
    }
    host->log.record("putEnumeratedProc", pointerText(token) + ", " + fourCharText(key) + " of type " +
                                              fourCharText(type) + " = " + fourCharText(value));
    return host->descriptors.putEnumerated(token, key, type, value);
}

SPErr acquireSuiteProc(const char* name, int32 version, const void** suite) {
    CurrentHost host("AcquireSuite");
    return host ? host->acquireSuite(name, version, suite) : kSuiteNotFound;
}

SPErr releaseSuiteProc(const char* name, int32 version) {
    CurrentHost host("ReleaseSuite");
    return host ? host->releaseSuite(name, version) : kSuiteNotFound;
}

SPErr convert8Proc(int16 inputSpace, int16 outputSpace, Color8* colors, int16 count) {
    CurrentHost host("Convert8");
    return host ? host->convert("Convert8", inputSpace, outputSpace, colors, count) : kSuiteBadParameter;
}

SPErr convert16Proc(int16 inputSpace, int16 outputSpace, Color16* colors, int16 count) {
    CurrentHost host("Convert16");
    return host ? host->convert("Convert16", inputSpace, outputSpace, colors, count) : kSuiteBadParameter;
}

}  // namespace

HostSimulator::State::State(Document document_, HostOptions options_)
    : document(std::move(document_)), options(std::move(options_)) {
    if (document.width() > kLargestDocumentSide || document.height() > kLargestDocumentSide) {
        throw std::invalid_argument("document larger than the host's " + std::to_string(kLargestDocumentSide) +
                                    " pixels a side");
    }
    if (!options.provideBigDocumentData && !fits16Bits(document)) {
        throw std::invalid_argument("document larger than a host without bigDocumentData can hold");
    }
    const VRect whole = wholeDocument();
    filterRect = options.filterRect.value_or(whole);
    if (filterRect.top > filterRect.bottom || filterRect.left > filterRect.right || !contains(whole, filterRect)) {
        throw std::invalid_argument("filter rectangle " + rectText(filterRect) + " is not inside the document");
    }

    record.planes = static_cast<int16>(document.planes());
    record.filterRect = fits16Bits(document) ? Rect{static_cast<int16>(filterRect.top), static_cast<int16>(filterRect.left),
                                                    static_cast<int16>(filterRect.bottom), static_cast<int16>(filterRect.right)}
                                             : kUnusableRect;
    if (options.provideBigDocumentData) {
        bigDocument.imageSize32 = VPoint{document.height(), document.width()};
        bigDocument.filterRect32 = filterRect;
        bigDocument.wholeSize32 = bigDocument.imageSize32;
        record.bigDocumentData = &bigDocument;
    }
    record.imageMode = document.imageMode();
    record.depth = document.depth();
    record.platformData = &platformObject;

    handleProcs.handleProcsVersion = 1;
    handleProcs.numHandleProcs = 8;
    handleProcs.newProc = newHandleProc;
    handleProcs.disposeProc = disposeHandleProc;
    handleProcs.getSizeProc = getHandleSizeProc;
    handleProcs.setSizeProc = setHandleSizeProc;
    handleProcs.lockProc = lockHandleProc;
    handleProcs.unlockProc = unlockHandleProc;
    handleProcs.recoverSpaceProc = recoverSpaceProc;
    handleProcs.disposeRegularHandleProc = disposeRegularHandleProc;
    record.handleProcs = &handleProcs;

    record.advanceState = advanceStateProc;

    if (options.provideDescriptorParameters) {
        descriptorParameters.playInfo = options.playInfo;
        descriptorParameters.recordInfo = options.recordInfo;
        if (options.descriptor) {
            descriptorParameters.descriptor = descriptors.makeHandle(*options.descriptor);
        }
        if (options.provideReadProcs) {
            readProcs.readDescriptorProcsVersion = 0;
            readProcs.numReadDescriptorProcs = static_cast<int16>((sizeof readProcs - 8) / sizeof(void*));
            readProcs.openReadDescriptorProc = openReadDescriptorProc;
            readProcs.closeReadDescriptorProc = closeReadDescriptorProc;
            readProcs.getKeyProc = getKeyProc;
            readProcs.getEnumeratedProc = getEnumeratedProc;
            descriptorParameters.readDescriptorProcs = &readProcs;
        }
        if (options.provideWriteProcs) {
            writeProcs.writeDescriptorProcsVersion = 0;
            writeProcs.numWriteDescriptorProcs = static_cast<int16>((sizeof writeProcs - 8) / sizeof(void*));
            writeProcs.openWriteDescriptorProc = openWriteDescriptorProc;
            writeProcs.closeWriteDescriptorProc = closeWriteDescriptorProc;
            writeProcs.putEnumeratedProc = putEnumeratedProc;
            descriptorParameters.writeDescriptorProcs = &writeProcs;
        }
        record.descriptorParameters = &descriptorParameters;
    }

    basicSuite.AcquireSuite = acquireSuiteProc;
    basicSuite.ReleaseSuite = releaseSuiteProc;
    colorSuite.Convert8 = convert8Proc;
    colorSuite.Convert16 = convert16Proc;
    record.sSPBasic = &basicSuite;

    if (!options.iccProfile.empty()) {
        if (options.iccProfile.size() > static_cast<std::size_t>(std::numeric_limits<int32>::max())) {
            throw std::invalid_argument("colour profile too large for the host");
        }
        profileHandle = handles.create(std::span<const std::uint8_t>(options.iccProfile));
        record.iCCprofileData = profileHandle;
        record.iCCprofileSize = static_cast<int32>(options.iccProfile.size());
    }
    record.canUseICCProfiles = options.offerIccProfiles ? 1 : 0;
}

bool HostSimulator::State::checkCaller(const char* proc) {
    if (std::this_thread::get_id() == mainThread) {
        return true;
    }
    log.misuse(std::string(proc) + " called off the main thread");
    return false;
}

VRect HostSimulator::State::wholeDocument() const {
    return VRect{0, 0, document.height(), document.width()};
}

VRect HostSimulator::State::writableRect() const {
    return filterCase && filterCase->writesOutsideSelection ? wholeDocument() : filterRect;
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

SPErr HostSimulator::State::acquireSuite(const char* name, int32 version, const void** suite) {
    log.record("AcquireSuite", std::string(name != nullptr ? name : "(null)") + ", version " + std::to_string(version));
    if (options.acquireSuiteResult != kSPNoError) {
        return options.acquireSuiteResult;
    }
    if (suite == nullptr) {
        log.misuse("AcquireSuite with no place for the suite");
        return kSuiteBadParameter;
    }
    if (name == nullptr || std::strcmp(name, kPSColorSpaceSuite) != 0 || version != kPSColorSpaceSuiteVersion1) {
        return kSuiteNotFound;
    }
    *suite = &colorSuite;
    std::lock_guard lock(mutex);
    ++acquires;
    return kSPNoError;
}

SPErr HostSimulator::State::releaseSuite(const char* name, int32 version) {
    const std::string suite = std::string(name != nullptr ? name : "(null)") + ", version " + std::to_string(version);
    log.record("ReleaseSuite", suite);
    if (name == nullptr || std::strcmp(name, kPSColorSpaceSuite) != 0 || version != kPSColorSpaceSuiteVersion1) {
        log.misuse("ReleaseSuite of a suite the host does not have: " + suite);
        return kSuiteNotFound;
    }
    std::lock_guard lock(mutex);
    if (releases >= acquires) {
        log.misuse("ReleaseSuite without a matching AcquireSuite: " + suite);
        return kSuiteBadParameter;
    }
    ++releases;
    return kSPNoError;
}

template <typename Color>
SPErr HostSimulator::State::convert(const char* proc, int16 inputSpace, int16 outputSpace, Color* colors,
                                    int16 count) {
    log.record(proc, "from " + std::to_string(inputSpace) + " to " + std::to_string(outputSpace) + ", " +
                         std::to_string(count) + " colours");
    const auto knownSpace = [](int16 space) {
        return space >= plugIncolorServicesRGBSpace && space <= plugIncolorServicesHSLSpace;
    };
    if (!knownSpace(inputSpace) || !knownSpace(outputSpace)) {
        log.misuse(std::string(proc) + " between colour spaces " + std::to_string(inputSpace) + " and " +
                   std::to_string(outputSpace) + ", which the suite does not have");
        return kSuiteBadParameter;
    }
    if (count < 0 || (count > 0 && colors == nullptr)) {
        log.misuse(std::string(proc) + " with " + std::to_string(count) + " colours at " + pointerText(colors));
        return kSuiteBadParameter;
    }
    if (conversions++ == options.failingConversion) {
        return kSuiteBadParameter;
    }
    convertColors(inputSpace, outputSpace, colors, count);
    return kSPNoError;
}

void HostSimulator::State::checkBalance() {
    const int locks = handles.outstandingLocks();
    if (locks > 0) {
        log.misuse(std::to_string(locks) + " handle lock(s) never unlocked");
    }
    {
        std::lock_guard lock(mutex);
        if (acquires != releases) {
            log.misuse("AcquireSuite " + std::to_string(acquires) + " time(s) but ReleaseSuite " +
                       std::to_string(releases) + " time(s)");
        }
    }
    for (const std::string& line : descriptors.openTokens()) {
        log.misuse(line);
    }
    // The host keeps the profile and whatever descriptor the plug-in left it; any
    // other live handle has no owner left.
    for (const Handle handle : handles.liveHandles()) {
        if (handle != profileHandle && handle != descriptorParameters.descriptor) {
            log.misuse("a handle was never disposed: " + pointerText(handle));
        }
    }
    if (record.descriptorParameters != nullptr && descriptorParameters.descriptor != nullptr &&
        !handles.isLive(descriptorParameters.descriptor)) {
        log.misuse("descriptorParameters->descriptor holds a handle that is not live: " +
                   pointerText(descriptorParameters.descriptor));
    }
}

HostSimulator::HostSimulator(Document document, HostOptions options)
    : state_(std::make_unique<State>(std::move(document), std::move(options))) {
    std::unique_lock lock(gCurrentMutex);
    if (gCurrent != nullptr) {
        throw std::logic_error("only one HostSimulator may exist at a time");
    }
    gCurrent = state_.get();
}

HostSimulator::~HostSimulator() {
    {
        std::unique_lock lock(gCurrentMutex);
        gCurrent = nullptr;
    }
    state_->checkBalance();
}

FilterRecord* HostSimulator::filterRecord() noexcept { return &state_->record; }
Document& HostSimulator::document() noexcept { return state_->document; }
const HostOptions& HostSimulator::options() const noexcept { return state_->options; }
std::thread::id HostSimulator::mainThread() const noexcept { return state_->mainThread; }

void HostSimulator::commitOutput() { state_->commitOutput(); }

DocumentTraits HostSimulator::documentTraits() const {
    const Document& document = state_->document;
    Transparency transparency = Transparency::none;
    if (document.planes() > document.colorPlanes()) {
        transparency = state_->options.protectedTransparency ? Transparency::locked : Transparency::editable;
    }
    return DocumentTraits{
        .imageMode = document.imageMode(),
        .depth = document.depth(),
        .width = document.width(),
        .height = document.height(),
        .selection = state_->options.filterRect.has_value(),
        .transparency = transparency,
    };
}

void HostSimulator::useFilterCase(const FilterCaseInfo& filterCase) {
    std::lock_guard lock(state_->mutex);
    state_->filterCase = filterCase;
}

std::optional<Descriptor> HostSimulator::currentDescriptor() const {
    if (state_->record.descriptorParameters == nullptr || state_->descriptorParameters.descriptor == nullptr) {
        return std::nullopt;
    }
    auto descriptor = state_->descriptors.read(state_->descriptorParameters.descriptor);
    if (!descriptor) {
        state_->log.misuse("descriptorParameters->descriptor holds a handle that is not a live descriptor: " +
                           pointerText(state_->descriptorParameters.descriptor));
    }
    return descriptor;
}

HostSimulator::Request HostSimulator::request() const { return state_->request(); }

bool HostSimulator::requestsPending() const {
    const auto pending = [](const VRect& rect) { return rectWidth(rect) > 0 && rectHeight(rect) > 0; };
    const Request current = request();
    return pending(current.in) || pending(current.out) || pending(current.mask);
}

std::vector<HostCall> HostSimulator::calls() const { return state_->log.calls(); }
int HostSimulator::callCount(std::string_view proc) const { return state_->log.count(proc); }
std::vector<std::string> HostSimulator::violations() const { return state_->log.violations(); }

int HostSimulator::liveHandles() const { return state_->handles.live(); }
int HostSimulator::outstandingLocks() const { return state_->handles.outstandingLocks(); }
int HostSimulator::disposedHandles() const { return state_->handles.disposed(); }

int HostSimulator::suiteAcquires() const {
    std::lock_guard lock(state_->mutex);
    return state_->acquires;
}

int HostSimulator::suiteReleases() const {
    std::lock_guard lock(state_->mutex);
    return state_->releases;
}

void HostSimulator::checkBalance() { state_->checkBalance(); }

intptr_t* HostSimulator::pluginData() noexcept { return &state_->pluginData; }

void HostSimulator::recordCall(std::string_view proc, std::string detail) {
    state_->log.record(proc, std::move(detail));
}

void HostSimulator::reportMisuse(const std::string& text) { state_->log.misuse(text); }

HostSimulator::EntryCall::EntryCall(HostSimulator& host, int16 selector)
    : state_(*host.state_), start_(selector == filterSelectorStart) {
    ++state_.entryCalls;
    if (start_) {
        state_.startOpen = true;
    }
}

HostSimulator::EntryCall::~EntryCall() {
    if (start_) {
        state_.startOpen = false;
    }
}

}  // namespace kovira::host
