// The simulated host: its FilterRecord set up for a document, the balance it
// checks at the end, and what HostSimulator shows of it.
#include "host/simulator/host_simulator.h"

#include <limits>
#include <span>
#include <stdexcept>
#include <string>

#include "host/simulator/call_text.h"
#include "host/simulator/host_rect.h"
#include "host/simulator/host_state.h"

namespace kovira::host {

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

    installAdvanceState();
    installHandleProcsAndSuites();
    installDescriptorProcs();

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
    CurrentHost::registerState(state_.get());
}

HostSimulator::~HostSimulator() {
    CurrentHost::unregisterState();
    state_->checkBalance();
}

FilterRecord* HostSimulator::filterRecord() noexcept { return &state_->record; }
Document& HostSimulator::document() noexcept { return state_->document; }
const HostOptions& HostSimulator::options() const noexcept { return state_->options; }
std::thread::id HostSimulator::mainThread() const noexcept { return state_->mainThread; }

void HostSimulator::commitOutput() { state_->commitOutput(); }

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
