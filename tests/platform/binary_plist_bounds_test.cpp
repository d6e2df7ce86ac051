// Binary Info.plists that libplist would expand without bound or recurse into
// until the stack ends, built here object by object, and refused before it sees them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/binary_plist_bounds.h"
#include "platform/linux/info_plist.h"
#include "tests/support/file_text.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/watchdog.h"

namespace kovira {
namespace {

std::string bigEndian(std::uint64_t value, unsigned size) {
    std::string bytes;
    for (unsigned i = size; i > 0; --i) {
        bytes += static_cast<char>((value >> (8 * (i - 1))) & 0xFF);
    }
    return bytes;
}

// A "bplist00" file written by hand, so that it can hold what no writer would.
class BinaryPlist {
public:
    explicit BinaryPlist(unsigned referenceBytes) : referenceBytes_(referenceBytes) {}

    std::uint64_t ascii(const std::string& text) {
        return add(marker(0x50, text.size()) + text);
    }
    std::uint64_t array(const std::vector<std::uint64_t>& items) {
        std::string object = marker(0xA0, items.size());
        for (std::uint64_t item : items) object += bigEndian(item, referenceBytes_);
        return add(object);
    }
    std::uint64_t dict(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& entries) {
        std::string object = marker(0xD0, entries.size());
        for (const auto& entry : entries) object += bigEndian(entry.first, referenceBytes_);
        for (const auto& entry : entries) object += bigEndian(entry.second, referenceBytes_);
        return add(object);
    }
    // The number the next object will get, for references to objects not yet written.
    std::uint64_t next() const { return offsets_.size(); }

    std::string bytes(std::uint64_t top) const {
        std::string file = "bplist00" + objects_;
        const std::uint64_t table = file.size();
        const unsigned offsetBytes = table < 0x100 ? 1 : table < 0x10000 ? 2 : table < 0x1000000 ? 3 : 4;
        for (std::uint64_t offset : offsets_) file += bigEndian(offset, offsetBytes);
        file += std::string(6, '\0');
        file += static_cast<char>(offsetBytes);
        file += static_cast<char>(referenceBytes_);
        return file + bigEndian(offsets_.size(), 8) + bigEndian(top, 8) + bigEndian(table, 8);
    }

private:
    static std::string marker(unsigned type, std::uint64_t count) {
        if (count < 15) return std::string(1, static_cast<char>(type | count));
        return std::string(1, static_cast<char>(type | 0x0F)) + "\x13" + bigEndian(count, 8);
    }
    std::uint64_t add(const std::string& object) {
        offsets_.push_back(8 + objects_.size());
        objects_ += object;
        return offsets_.size() - 1;
    }

    unsigned referenceBytes_;
    std::string objects_;
    std::vector<std::uint64_t> offsets_;
};

// {CFBundleExecutable: "K", Extra: <what `extra` adds>}
std::string infoPlistWithExtra(unsigned referenceBytes,
                               const std::function<std::uint64_t(BinaryPlist&)>& extra) {
    BinaryPlist plist(referenceBytes);
    const std::uint64_t key = plist.ascii("CFBundleExecutable");
    const std::uint64_t value = plist.ascii("K");
    const std::uint64_t extraKey = plist.ascii("Extra");
    const std::uint64_t extraValue = extra(plist);
    return plist.bytes(plist.dict({{key, value}, {extraKey, extraValue}}));
}

// `levels` arrays, each naming the next `width` times, over one string.
std::uint64_t nestedArrays(BinaryPlist& plist, int levels, int width) {
    std::uint64_t inner = plist.ascii("leaf");
    for (int level = 0; level < levels; ++level) {
        inner = plist.array(std::vector<std::uint64_t>(static_cast<std::size_t>(width), inner));
    }
    return inner;
}

// What this shows: sound binary lists, shared references among them, are read;
// an expansion bomb, nesting beyond the depth bound, a cycle and broken tables
// are refused at once, before libplist copies or recurses into anything.
TEST(BinaryPlistBounds, RefusesWhatWouldExpandOrRecurseWithoutBound) {
    const test::TemporaryDirectory dir;
    const struct {
        const char* name;
        std::string bytes;
        bool read;
    } cases[] = {
        {"plain", infoPlistWithExtra(1, [](BinaryPlist& p) { return p.ascii("x"); }), true},
        {"4 levels of 4 shared references (256 copies)",
         infoPlistWithExtra(1, [](BinaryPlist& p) { return nestedArrays(p, 4, 4); }), true},
        {"16 levels of 16 references (16^16 copies)",
         infoPlistWithExtra(1, [](BinaryPlist& p) { return nestedArrays(p, 16, 16); }), false},
        {"149000 nested arrays", infoPlistWithExtra(3, [](BinaryPlist& p) { return nestedArrays(p, 149000, 1); }),
         false},
        {"nesting just within the depth bound",
         infoPlistWithExtra(1, [](BinaryPlist& p) { return nestedArrays(p, 15, 1); }), true},
        {"nesting one beyond it", infoPlistWithExtra(1, [](BinaryPlist& p) { return nestedArrays(p, 16, 1); }),
         false},
        {"an array that holds itself",
         infoPlistWithExtra(1, [](BinaryPlist& p) { return p.array({p.next()}); }), false},
        {"a reference past the last object",
         infoPlistWithExtra(1, [](BinaryPlist& p) { return p.array({200}); }), false},
    };
    const test::Watchdog watchdog("binary plist bombs", std::chrono::seconds(30));
    for (const auto& c : cases) {
        EXPECT_EQ(binaryPlistWithinBounds(c.bytes), c.read) << c.name;
        const std::filesystem::path file = dir.path() / "Info.plist";
        test::writeFile(file, c.bytes);
        ASSERT_LE(c.bytes.size(), kMaxInfoPlistBytes) << c.name << ": must reach the check, not the size limit";
        EXPECT_EQ(readInfoPlistString(file, "CFBundleExecutable"), c.read ? std::optional<std::string>("K") : std::nullopt)
            << c.name;
    }
}

// What this shows: a trailer or offset table that points outside the file,
// and every cut of a sound list, are refused rather than read past the end.
TEST(BinaryPlistBounds, RefusesBrokenTables) {
    const std::string sound = infoPlistWithExtra(1, [](BinaryPlist& p) { return p.ascii("x"); });
    ASSERT_TRUE(binaryPlistWithinBounds(sound));
    for (std::size_t length = 0; length < sound.size(); ++length) {
        EXPECT_FALSE(binaryPlistWithinBounds(sound.substr(0, length))) << "cut to " << length << " bytes";
    }
    const std::size_t trailer = sound.size() - 32;
    const struct {
        const char* name;
        std::size_t at;
        std::string bytes;
    } damages[] = {
        {"no objects", trailer + 8, bigEndian(0, 8)},
        {"more objects than the table holds", trailer + 8, bigEndian(1000, 8)},
        {"top object past the last", trailer + 16, bigEndian(99, 8)},
        {"table past the trailer", trailer + 24, bigEndian(sound.size(), 8)},
        {"offsets of nine bytes", trailer + 6, "\x09"},
        {"references of no bytes", trailer + 7, std::string(1, '\0')},
        {"an offset into the table", trailer - 1, std::string(1, static_cast<char>(trailer - 2))},
    };
    for (const auto& d : damages) {
        std::string damaged = sound;
        damaged.replace(d.at, d.bytes.size(), d.bytes);
        EXPECT_FALSE(binaryPlistWithinBounds(damaged)) << d.name;
    }
}

}  // namespace
}  // namespace kovira
