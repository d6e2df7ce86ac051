// What the host takes from the PiPL for this document: the document as its
// menu sees it, and the filter case it then applies to advanceState.
#include "host/simulator/host_state.h"

namespace kovira::host {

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

VRect HostSimulator::State::writableRect() const {
    return filterCase && filterCase->writesOutsideSelection ? wholeDocument() : filterRect;
}

}  // namespace kovira::host
