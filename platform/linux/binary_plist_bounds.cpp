// The object table of a "bplist00" file: a header, the objects, a table of
// their offsets, and a 32-byte trailer giving the sizes of offsets and object
// references, the number of objects, the top object and where the table starts.
#include "platform/linux/binary_plist_bounds.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace kovira {

namespace {

constexpr std::string_view kMagic = "bplist00";
constexpr std::size_t kTrailerBytes = 32;

std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

class BinaryPlistCheck {
public:
    BinaryPlistCheck(std::string_view bytes, const BinaryPlistBounds& bounds) : bytes_(bytes), bounds_(bounds) {}

    bool run() {
        if (!readTrailer()) {
            return false;
        }
        state_.assign(objectCount_, State::unseen);
        expandedObjects_.assign(objectCount_, 0);
        expandedBytes_.assign(objectCount_, 0);
        return visit(topObject_, 1);
    }

private:
    enum class State : std::uint8_t { unseen, visiting, done };

    // Big-endian unsigned of `size` bytes at `at`; false when it is not all inside the file.
    bool number(std::uint64_t at, std::uint64_t size, std::uint64_t& value) const {
        if (size == 0 || size > 8 || at > bytes_.size() || size > bytes_.size() - at) {
            return false;
        }
        value = 0;
        for (std::uint64_t i = 0; i < size; ++i) {
            value = (value << 8) | static_cast<unsigned char>(bytes_[at + i]);
        }
        return true;
    }

    bool readTrailer() {
        if (bytes_.size() < kMagic.size() + 1 + kTrailerBytes || !bytes_.starts_with(kMagic)) {
            return false;
        }
        const std::uint64_t trailer = bytes_.size() - kTrailerBytes;
        offsetBytes_ = static_cast<unsigned char>(bytes_[trailer + 6]);
        referenceBytes_ = static_cast<unsigned char>(bytes_[trailer + 7]);
        std::uint64_t tableStart = 0;
        if (offsetBytes_ < 1 || offsetBytes_ > 8 || referenceBytes_ < 1 || referenceBytes_ > 8 ||
            !number(trailer + 8, 8, objectCount_) || !number(trailer + 16, 8, topObject_) ||
            !number(trailer + 24, 8, tableStart)) {
            return false;
        }
        if (objectCount_ == 0 || objectCount_ > bounds_.maxObjects || topObject_ >= objectCount_ ||
            tableStart < kMagic.size() || tableStart > trailer ||
            objectCount_ * offsetBytes_ > trailer - tableStart) {
            return false;
        }
        objectsEnd_ = tableStart;
        offsets_.resize(objectCount_);
        for (std::uint64_t i = 0; i < objectCount_; ++i) {
            if (!number(tableStart + i * offsetBytes_, offsetBytes_, offsets_[i]) || offsets_[i] < kMagic.size() ||
                offsets_[i] >= objectsEnd_) {
                return false;
            }
        }
        return true;
    }

    // The count in the marker's low nibble, or in the integer after it when
    // the nibble is 15; `payload` is where the object's content starts.
    bool count(std::uint64_t at, std::uint64_t& value, std::uint64_t& payload) const {
        const unsigned low = static_cast<unsigned char>(bytes_[at]) & 0x0F;
        if (low != 0x0F) {
            value = low;
            payload = at + 1;
            return true;
        }
        std::uint64_t marker = 0;
        if (!number(at + 1, 1, marker) || (marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) {
            return false;
        }
        const std::uint64_t size = std::uint64_t{1} << (marker & 0x0F);
        payload = at + 2 + size;
        return number(at + 2, size, value);
    }

    bool visit(std::uint64_t index, std::uint32_t depth) {
        if (state_[index] == State::done) {
            return true;
        }
        if (state_[index] == State::visiting) {
            return false;  // a cycle: libplist would never finish copying it
        }
        state_[index] = State::visiting;
        const std::uint64_t at = offsets_[index];
        const unsigned marker = static_cast<unsigned char>(bytes_[at]);
        const unsigned low = marker & 0x0F;
        std::uint64_t payload = at + 1;
        std::uint64_t payloadBytes = 0;
        std::uint64_t references = 0;
        switch (marker >> 4) {
        case 0x0:  // null, false, true, fill
            if (low != 0x0 && low != 0x8 && low != 0x9 && low != 0xF) {
                return false;
            }
            break;
        case 0x1:  // integer of 2^n bytes
            if (low > 4) {
                return false;
            }
            payloadBytes = std::uint64_t{1} << low;
            break;
        case 0x2:  // real of 4 or 8 bytes
            if (low != 2 && low != 3) {
                return false;
            }
            payloadBytes = std::uint64_t{1} << low;
            break;
        case 0x3:  // date
            if (low != 3) {
                return false;
            }
            payloadBytes = 8;
            break;
        case 0x4:  // data
        case 0x5:  // ASCII string
        case 0x6:  // UTF-16 string, in units of two bytes
        case 0xA:  // array of references
        case 0xC:  // set of references
        case 0xD: {  // dictionary: the key references, then the value references
            std::uint64_t items = 0;
            if (!count(at, items, payload) || items > objectsEnd_) {
                return false;
            }
            const unsigned type = marker >> 4;
            if (type == 0x4 || type == 0x5) {
                payloadBytes = items;
            } else if (type == 0x6) {
                payloadBytes = 2 * items;
            } else {
                references = type == 0xD ? 2 * items : items;
                payloadBytes = references * referenceBytes_;
            }
            break;
        }
        case 0x8:  // UID of n + 1 bytes
            payloadBytes = low + 1;
            break;
        default:
            return false;
        }
        if (payload > objectsEnd_ || payloadBytes > objectsEnd_ - payload) {
            return false;
        }
        if (references > 0 && depth > bounds_.maxDepth) {
            return false;
        }
        std::uint64_t objects = 1;
        std::uint64_t expanded = 1 + (references > 0 ? 0 : payloadBytes);
        for (std::uint64_t i = 0; i < references; ++i) {
            std::uint64_t child = 0;
            if (!number(payload + i * referenceBytes_, referenceBytes_, child) || child >= objectCount_ ||
                !visit(child, depth + 1)) {
                return false;
            }
            objects = saturatingSum(objects, expandedObjects_[child]);
            expanded = saturatingSum(expanded, expandedBytes_[child]);
            if (objects > bounds_.maxExpandedObjects || expanded > bounds_.maxExpandedBytes) {
                return false;
            }
        }
        expandedObjects_[index] = objects;
        expandedBytes_[index] = expanded;
        state_[index] = State::done;
        return true;
    }

    std::string_view bytes_;
    BinaryPlistBounds bounds_;
    unsigned offsetBytes_ = 0;
    unsigned referenceBytes_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t topObject_ = 0;
    std::uint64_t objectsEnd_ = 0;
    std::vector<std::uint64_t> offsets_;
    std::vector<State> state_;
    std::vector<std::uint64_t> expandedObjects_;
    std::vector<std::uint64_t> expandedBytes_;
};

}  // namespace

bool looksLikeBinaryPlist(std::string_view bytes) {
    return bytes.starts_with("bplist");
}

bool binaryPlistWithinBounds(std::string_view bytes, const BinaryPlistBounds& bounds) {
    return BinaryPlistCheck(bytes, bounds).run();
}

}  // namespace kovira
