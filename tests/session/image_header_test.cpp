// The header record that tells the app what the image block holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "exchange/image_exchange.h"
#include "host/simulator/host_simulator.h"
#include "plugin/retouch_session.h"

namespace kovira {
namespace {

struct HeaderCase {
    const char* name;
    std::int16_t imageMode;
    std::int32_t depth;
    int extraPlanes;
    int rowPadding;
    std::uint32_t sourceRowBytes;  // the host's inRowBytes for a 10-pixel row
    std::int32_t blockRowBytes;    // the image block's own row length
    std::uint32_t maxSampleValue;
    std::uint8_t planes;
    std::uint8_t flags;
};

// What this shows: width, height, the host's row length (not the block's),
// the sample range, the document's plane count, the depth, the fixed byte and
// the flags, for 8-, 16- and 32-bit RGB and for converted documents.
TEST(MakeImageHeaderTest, DescribesTheDocument) {
    const HeaderCase cases[] = {
        {"RGB 8-bit", plugInModeRGBColor, 8, 0, 0, 30, 30, 255, 3, 1},
        {"RGB 8-bit with row padding and transparency", plugInModeRGBColor, 8, 1, 6, 36, 36, 255, 4, 1},
        {"RGB 16-bit", plugInModeRGB48, 16, 0, 0, 60, 60, 32768, 3, 1},
        {"RGB 32-bit", plugInModeRGB96, 32, 0, 0, 120, 120, 1, 3, 3},
        {"CMYK 8-bit, converted", plugInModeCMYKColor, 8, 0, 0, 40, 30, 255, 4, 1},
        {"grayscale 16-bit, converted", plugInModeGray16, 16, 0, 2, 22, 60, 32768, 1, 1},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        host::HostOptions options;
        options.rowPadding = c.rowPadding;
        host::HostSimulator host(host::Document(c.imageMode, c.depth, 10, 5, c.extraPlanes), options);
        const ImageExchange exchange(host.filterRecord());

        const ImageHeader header = makeImageHeader(exchange);

        EXPECT_EQ(header.width, 10u);
        EXPECT_EQ(header.height, 5u);
        EXPECT_EQ(header.sourceRowBytes, c.sourceRowBytes);
        EXPECT_EQ(header.sourceRowBytes, static_cast<std::uint32_t>(host.filterRecord()->inRowBytes));
        EXPECT_EQ(exchange.rowBytes(), c.blockRowBytes);
        EXPECT_EQ(header.maxSampleValue, c.maxSampleValue);
        EXPECT_EQ(header.planes, c.planes);
        EXPECT_EQ(header.depth, c.depth);
        EXPECT_EQ(header.reserved, 1);
        EXPECT_EQ(header.flags, c.flags);
    }
}

}  // namespace
}  // namespace kovira
