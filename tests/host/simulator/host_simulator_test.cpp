// The simulated host itself: what advanceState delivers, what it calls misuse,
// and its scripting descriptors.
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/simulator/document.h"
#include "host/simulator/host_simulator.h"
#include "hostapi/host_interface.h"
#include "tests/support/stderr_capture.h"

namespace kovira::host {
namespace {

using ::testing::AllOf;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A distinct value for every sample, within the range of every depth.
double sampleValue(int x, int y, int plane) {
    // In a 5 by 4 document with up to four planes the values run from 1 to 93 (1 + 4*17 + 3*5 +
    // 3*3) and no two samples share one, so a swapped row, column or plane shows up. The leading 1
    // keeps 0 out of the document, which lets a test write zeros and recognise them afterwards.
    return 1 + x * 17 + y * 5 + plane * 3;
}

// The planes beyond the mode's colours are numbered as well, because the loop runs to
// document.planes(). In RGB with one extra plane, plane 3 at the origin holds 1 + 3*3 = 10.
Document numberedDocument(std::int16_t mode, std::int32_t depth, int width, int height, int extraPlanes) {
    Document document(mode, depth, width, height, extraPlanes);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int plane = 0; plane < document.planes(); ++plane) {
                document.setSample(x, y, plane, sampleValue(x, y, plane));
            }
        }
    }
    return document;
}

// Reads one sample of an interleaved buffer as a double. Here planes is the number of planes
// delivered, not the document's, and plane counts from the first one delivered. With 3 planes of 2
// bytes and rowBytes 32, the sample x 2, y 1, plane 1 lies at 32 + (2*3 + 1)*2 = 46. Stepping rows
// by rowBytes rather than by width skips the padding.
double bufferSample(const void* data, std::int32_t rowBytes, std::size_t sampleBytes, int planes, int x, int y,
                    int plane) {
    const auto* at = static_cast<const std::uint8_t*>(data) + static_cast<std::size_t>(y) * rowBytes +
                     (static_cast<std::size_t>(x) * planes + plane) * sampleBytes;
    if (sampleBytes == 1) {
        return *at;
    }
    if (sampleBytes == 2) {
        // The bytes are copied out because the buffer is only known as bytes: memcpy works at any
        // alignment and breaks no aliasing rule, which a cast to a wider pointer could.
        std::uint16_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    // Every sample size other than 1 and 2 ends up here, so a caller must pass 4 for anything
    // else.
    float value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Asks for the same area and planes on the input and output side, through the 16-bit fields only.
// Rectangles are written top, left, bottom, right with bottom and right exclusive, while hiPlane
// is inclusive. Nothing is delivered until the caller runs advanceState.
void request(FilterRecord* record, Rect rect, int16 loPlane, int16 hiPlane) {
    record->inRect = rect;
    record->outRect = rect;
    record->inLoPlane = record->outLoPlane = loPlane;
    record->inHiPlane = record->outHiPlane = hiPlane;
}

// What this shows: every host mode has its colour planes, and depth 32 holds floats.
TEST(HostSimulatorTest, DocumentPlanesAndSamplesFollowTheMode) {
    // The index is the mode number itself, so the order of this list must follow the host's mode
    // constants.
    const int expected[18] = {1, 1, 1, 3, 4, 3, 3, 3, 1, 3, 1, 3, 3, 4, 3, 1, 3, 1};
    for (std::int16_t mode = 0; mode < 18; ++mode) {
        EXPECT_EQ(colorPlaneCount(mode), expected[mode]) << "mode " << mode;
    }
    EXPECT_EQ(sampleSize(8), 1u);
    EXPECT_EQ(sampleSize(16), 2u);
    EXPECT_EQ(sampleSize(32), 4u);
    Document document(plugInModeRGB96, 32, 2, 1, 1);
    // Two pixels, each with three colours and one extra plane, at four bytes a sample: 32 bytes,
    // without padding.
    EXPECT_EQ(document.rowBytes(), 2u * 4u * 4u);
    // A fraction survives only if the samples are kept as floats; integer storage would return 0.
    // Plane 3 is the extra plane, and its neighbour at x 0 must keep its initial zero.
    document.setSample(1, 0, 3, 0.25);
    EXPECT_EQ(document.sample(1, 0, 3), 0.25);
    EXPECT_EQ(document.sample(0, 0, 3), 0.0);
}

// One request and the row layout expected for it. The planes are inclusive document planes, and
// the two paddings are bytes added to each input and output row.
struct TransferCase {
    const char* name;
    std::int16_t mode;
    std::int32_t depth;
    int extraPlanes;
    Rect rect;
    int16 loPlane;
    int16 hiPlane;
    int rowPadding;
    int outRowPadding;
};

// What this shows: advanceState hands over exactly the requested planes of the requested
// area, interleaved with padded rows, outData starts as the document, and commitOutput
// writes back only that area and those planes.
TEST(HostSimulatorTest, AdvanceStateDeliversInterleavedPlanesWithPadding) {
    // The rows come to 3 columns * 3 planes * 1 byte + 3 = 12 bytes each way for the first case,
    // 3*3*2 + 2 = 20 in and 18 + 6 = 24 out for the second, and 5*1*4 + 4 = 24 in and 20 out for
    // the third. Unequal paddings catch a host that uses one row size for both buffers.
    const TransferCase cases[] = {
        {"RGB 8-bit with transparency, planes 0-2", plugInModeRGBColor, 8, 1, {1, 1, 3, 4}, 0, 2, 3, 3},
        {"CMYK 16-bit, planes 1-3, unequal padding", plugInModeCMYK64, 16, 0, {0, 2, 4, 5}, 1, 3, 2, 6},
        {"gray 32-bit, whole document", plugInModeGray32, 32, 0, {0, 0, 4, 5}, 0, 0, 4, 0},
    };
    for (const TransferCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostSimulator host(numberedDocument(c.mode, c.depth, 5, 4, c.extraPlanes),
                           HostOptions{.rowPadding = c.rowPadding, .outRowPadding = c.outRowPadding});
        // A copy, not a reference: commitOutput changes the host's document, and the comparison at
        // the end needs the old samples.
        const Document before = host.document();
        FilterRecord* record = host.filterRecord();
        request(record, c.rect, c.loPlane, c.hiPlane);
        ASSERT_EQ(record->advanceState(), noErr);

        const int width = c.rect.right - c.rect.left;
        const int height = c.rect.bottom - c.rect.top;
        const int planes = c.hiPlane - c.loPlane + 1;
        const std::size_t sampleBytes = before.sampleBytes();
        EXPECT_EQ(record->inRowBytes, static_cast<int32>(width * planes * sampleBytes) + c.rowPadding);
        EXPECT_EQ(record->outRowBytes, static_cast<int32>(width * planes * sampleBytes) + c.outRowPadding);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                for (int plane = 0; plane < planes; ++plane) {
                    // The buffer counts pixels and planes from 0, the document from the
                    // rectangle's corner and loPlane. In the CMYK case, buffer plane 0 is document
                    // plane 1 and buffer column 0 is document column 2.
                    const double expected = sampleValue(c.rect.left + x, c.rect.top + y, c.loPlane + plane);
                    ASSERT_EQ(bufferSample(record->inData, record->inRowBytes, sampleBytes, planes, x, y, plane),
                              expected)
                        << "inData at " << x << "," << y << " plane " << plane;
                    ASSERT_EQ(bufferSample(record->outData, record->outRowBytes, sampleBytes, planes, x, y, plane),
                              expected)
                        << "outData at " << x << "," << y << " plane " << plane;
                }
            }
        }

        // Zero bytes read as 0 at every depth, and no numbered sample is 0, so a zero in the
        // document afterwards can only come from this write. The padding is left alone, as only
        // the sample bytes of each row are cleared.
        auto* out = static_cast<std::uint8_t*>(record->outData);
        for (int y = 0; y < height; ++y) {
            std::memset(out + static_cast<std::size_t>(y) * record->outRowBytes, 0,
                        static_cast<std::size_t>(width * planes) * sampleBytes);
        }
        host.commitOutput();
        const Document& after = host.document();
        for (int y = 0; y < after.height(); ++y) {
            for (int x = 0; x < after.width(); ++x) {
                for (int plane = 0; plane < after.planes(); ++plane) {
                    // The area is half-open and the planes are inclusive, matching the request.
                    // Everything else must equal the old document, so a commit that spills over
                    // one column or into the transparency plane fails here.
                    const bool written = y >= c.rect.top && y < c.rect.bottom && x >= c.rect.left &&
                                         x < c.rect.right && plane >= c.loPlane && plane <= c.hiPlane;
                    ASSERT_EQ(after.sample(x, y, plane), written ? 0.0 : before.sample(x, y, plane))
                        << "document at " << x << "," << y << " plane " << plane;
                }
            }
        }
        // ElementsAre without arguments matches only an empty list, and prints the violations if
        // there are some.
        EXPECT_THAT(host.violations(), ElementsAre());
    }
}

// What this shows: with "don't copy source to destination", outData starts
// as the host's fill, not the document; a row left so is reported and shows
// in the document, rows written are taken as they are.
TEST(HostSimulatorTest, UncopiedOutDataStartsAsTheFillAndUnwrittenRowsAreReported) {
    HostSimulator host(numberedDocument(plugInModeRGB48, 16, 5, 4, 0), HostOptions{.rowPadding = 2});
    // The filter case has to be set before advanceState, since that call decides what outData
    // starts with.
    host.useFilterCase(FilterCaseInfo{.dontCopySourceToDestination = true});
    const Document before = host.document();
    FilterRecord* record = host.filterRecord();
    request(record, {0, 0, 4, 5}, 0, 2);
    ASSERT_EQ(record->advanceState(), noErr);
    // Only plane 0 of the 20 pixels is compared. A few samples may equal the fill by chance, so up
    // to two matches are tolerated; a real copy would give 20.
    int copied = 0;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            copied += bufferSample(record->outData, record->outRowBytes, 2, 3, x, y, 0) == sampleValue(x, y, 0) ? 1 : 0;
        }
    }
    EXPECT_LT(copied, 3) << "outData is not a copy of the document";
    auto* out = static_cast<std::uint8_t*>(record->outData);
    // Row 1 is left out on purpose. Each written row is 5 pixels * 3 planes * 2 bytes = 30 bytes,
    // without the padding.
    for (const int y : {0, 2, 3}) {
        std::memset(out + static_cast<std::size_t>(y) * record->outRowBytes, 0, 5 * 3 * 2);
    }
    host.commitOutput();
    EXPECT_THAT(host.violations(), ElementsAre(HasSubstr("1 row(s) of outData never written (document rows 1)")));
    EXPECT_EQ(host.document().sample(0, 0, 0), 0.0);
    // The commit takes the whole area, the unwritten row included, so the fill replaces the old
    // samples there instead of leaving them in place.
    EXPECT_NE(host.document().sample(0, 1, 0), before.sample(0, 1, 0));
}

// What this shows: without "writes outside the selection" outRect must stay
// inside filterRect; with it, the filter may write the whole document and the
// host takes all of it.
TEST(HostSimulatorTest, WritingOutsideTheSelectionFollowsTheFilterCase) {
    for (const bool outside : {false, true}) {
        SCOPED_TRACE(outside ? "writes outside the selection" : "writes only inside");
        // filterRect covers rows 1 and 2 and columns 1 to 3, leaving a border of the 5 by 4
        // document outside the selection.
        HostSimulator host(numberedDocument(plugInModeGrayScale, 8, 5, 4, 0),
                           HostOptions{.filterRect = VRect{1, 1, 3, 4}});
        host.useFilterCase(FilterCaseInfo{.writesOutsideSelection = outside});
        FilterRecord* record = host.filterRecord();
        // The two rectangles are set one by one because they differ here: the input stays inside
        // filterRect while the output spans the whole document.
        record->inRect = Rect{1, 1, 3, 4};
        record->outRect = Rect{0, 0, 4, 5};
        record->inLoPlane = record->outLoPlane = 0;
        record->inHiPlane = record->outHiPlane = 0;
        if (!outside) {
            EXPECT_NE(record->advanceState(), noErr);
            EXPECT_THAT(host.violations(), ElementsAre(HasSubstr("outRect (0, 0, 4, 5) is outside filterRect")));
            // The request was refused, so there is no output buffer to fill or commit.
            continue;
        }
        ASSERT_EQ(record->advanceState(), noErr);
        std::memset(record->outData, 7, static_cast<std::size_t>(record->outRowBytes) * 4);
        host.commitOutput();
        // Both opposite corners lie outside filterRect, so they hold 7 only if the host took the
        // whole outRect and did not clip it to the selection.
        EXPECT_EQ(host.document().sample(0, 0, 0), 7.0);
        EXPECT_EQ(host.document().sample(4, 3, 0), 7.0);
        EXPECT_THAT(host.violations(), ElementsAre());
    }
}

// What this shows: the host hands bigDocumentData; a filter that says it uses
// the 32-bit fields is served from them, beyond 32767 too, and the 16-bit
// rectangles then hold an inverted one that no correct filter would use; on a
// document too large for them they never hold a usable one.
TEST(HostSimulatorTest, ThirtyTwoBitRequestsAreReadFromTheBigDocumentFields) {
    // The selection spans columns 32766 to 32769 and so crosses 32767, the largest value a 16-bit
    // coordinate holds. Three rows keep so wide a document small.
    HostSimulator host(numberedDocument(plugInModeGrayScale, 8, 33000, 3, 0),
                       HostOptions{.filterRect = VRect{1, 32766, 3, 32770}});
    const Document before = host.document();
    FilterRecord* record = host.filterRecord();
    BigDocumentStruct* big = record->bigDocumentData;
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->imageSize32.h, 33000);
    EXPECT_EQ(big->imageSize32.v, 3);
    EXPECT_EQ(big->filterRect32.left, 32766);
    EXPECT_GT(record->filterRect.left, record->filterRect.right) << "a document past 32767 has no 16-bit rectangle";

    // This flag makes the host read the request from the 32-bit rectangles, so it must be set
    // before advanceState. The plane numbers have no 32-bit twin here and still go through the
    // record.
    big->PluginUsing32BitCoordinates = 1;
    big->inRect32 = big->outRect32 = VRect{1, 32766, 3, 32770};
    record->inLoPlane = record->outLoPlane = 0;
    record->inHiPlane = record->outHiPlane = 0;
    ASSERT_EQ(record->advanceState(), noErr);
    // Four columns of one 8-bit plane, with no padding asked for in the options.
    EXPECT_EQ(record->inRowBytes, 4);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Expected values come from the copied document and not from sampleValue: at column
            // 32766, row 1 the formula gives 557028, far beyond what 8 bits hold.
            EXPECT_EQ(bufferSample(record->inData, record->inRowBytes, 1, 1, x, y, 0), before.sample(32766 + x, 1 + y, 0));
        }
    }
    // These are checked after advanceState, so the call must not have put a usable 16-bit
    // rectangle back into the record.
    for (const Rect* rect : {&record->filterRect, &record->inRect, &record->outRect, &record->maskRect}) {
        EXPECT_GT(rect->top, rect->bottom);
    }
    // Two rows of 4 bytes, the whole output buffer.
    std::memset(record->outData, 9, 8);
    host.commitOutput();
    EXPECT_EQ(host.document().sample(32766, 1, 0), 9.0);
    EXPECT_EQ(host.document().sample(32769, 2, 0), 9.0);
    // Column 32770 is the exclusive right edge, the first one the commit must leave alone.
    EXPECT_EQ(host.document().sample(32770, 2, 0), before.sample(32770, 2, 0));
    EXPECT_THAT(host.violations(), ElementsAre());
}

// What this shows: a filter that does not set PluginUsing32BitCoordinates on
// a document past 32767 cannot make a sound request, and that is its error; a
// host that predates bigDocumentData holds no such document, and a document
// that fits is served from the 16-bit fields by either host.
TEST(HostSimulatorTest, SixteenBitRequestsAndHostsWithoutBigDocuments) {
    {
        HostSimulator host(Document::withoutPixels(plugInModeRGBColor, 8, 40000, 8));
        FilterRecord* record = host.filterRecord();
        // The rectangle itself would fit 16 bits. It is refused all the same, because on a
        // document 40000 wide the host accepts no request made through the 16-bit fields.
        request(record, {0, 0, 8, 100}, 0, 2);
        test::StderrCapture capture;
        EXPECT_NE(record->advanceState(), noErr);
        EXPECT_THAT(host.violations(), ElementsAre(HasSubstr("PluginUsing32BitCoordinates is not set")));
    }
    // 32768 is one more than a 16-bit coordinate can hold, so the constructor rejects the document
    // when there are no 32-bit fields to describe it.
    EXPECT_THROW(HostSimulator(Document::withoutPixels(plugInModeRGBColor, 8, 32768, 8),
                               HostOptions{.provideBigDocumentData = false}),
                 std::invalid_argument);
    // With bigDocumentData the limit is kLargestDocumentSide, and one pixel beyond it is rejected
    // as well.
    EXPECT_THROW(HostSimulator(Document::withoutPixels(plugInModeRGBColor, 8, kLargestDocumentSide + 1, 8)),
                 std::invalid_argument);
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "current host" : "host without bigDocumentData");
        HostSimulator host(numberedDocument(plugInModeGrayScale, 8, 5, 4, 0),
                           HostOptions{.filterRect = VRect{1, 1, 3, 4}, .provideBigDocumentData = big});
        FilterRecord* record = host.filterRecord();
        EXPECT_EQ(record->bigDocumentData != nullptr, big);
        // PluginUsing32BitCoordinates stays unset in both rounds, so the current host must also
        // read these 16-bit fields and ignore its 32-bit ones.
        request(record, {1, 1, 3, 4}, 0, 0);
        ASSERT_EQ(record->advanceState(), noErr);
        EXPECT_EQ(bufferSample(record->inData, record->inRowBytes, 1, 1, 0, 0, 0), sampleValue(1, 1, 0));
        EXPECT_EQ(record->inRect.left, 1) << "a 16-bit filter's request stays as it made it";
        EXPECT_THAT(host.violations(), ElementsAre());
    }
}

// One way to misuse the host. Every violation the action provokes must contain the expected text,
// so an action has to avoid a second, different kind of misuse.
struct MisuseCase {
    const char* name;
    std::function<void(HostSimulator&)> misuse;
    const char* expected;
};

// What the session does with a handle of its own.
void lockAndDispose(HostSimulator& host) {
    const HandleProcs* procs = host.filterRecord()->handleProcs;
    // From a wrong thread this call may yield no handle, and the three calls below still run with
    // whatever came back. Each must then be reported for its thread and not for the bad handle.
    const Handle handle = procs->newProc(4);
    procs->lockProc(handle, false);
    procs->unlockProc(handle);
    procs->disposeProc(handle);
}

// What the session does to read the recorded style.
void readFirstKey(HostSimulator& host) {
    PIDescriptorParameters* params = host.filterRecord()->descriptorParameters;
    // The key list ends with a 0.
    DescriptorKeyID keys[] = {fourCharCode("styL"), 0};
    // The token is passed on unchecked. When the open is refused, the other two calls are still
    // made, so one run on a wrong thread produces three reports.
    const PIReadDescriptor token = params->readDescriptorProcs->openReadDescriptorProc(params->descriptor, keys);
    DescriptorKeyID key = 0;
    DescriptorTypeID type = 0;
    int32 flags = 0;
    params->readDescriptorProcs->getKeyProc(token, &key, &type, &flags);
    params->readDescriptorProcs->closeReadDescriptorProc(token);
}

// What this shows: each kind of misuse lands in violations() and on standard error.
TEST(HostSimulatorTest, ReportsMisuse) {
    const MisuseCase cases[] = {
        {"rectangle outside filterRect",
         [](HostSimulator& host) {
             // The selection is {1, 1, 4, 4} in a 4 by 4 document, so this request leaves it on
             // every side.
             request(host.filterRecord(), {0, 0, 5, 5}, 0, 2);
             EXPECT_NE(host.filterRecord()->advanceState(), noErr);
         },
         "outside filterRect"},
        {"inverted rectangle",
         [](HostSimulator& host) {
             // Top 3 lies below bottom 2.
             request(host.filterRecord(), {3, 1, 2, 2}, 0, 2);
             EXPECT_NE(host.filterRecord()->advanceState(), noErr);
         },
         "is inverted"},
        {"planes beyond the document",
         [](HostSimulator& host) {
             // The document has three planes, 0 to 2, so plane 3 is the first one out of range.
             request(host.filterRecord(), {1, 1, 3, 3}, 0, 3);
             EXPECT_NE(host.filterRecord()->advanceState(), noErr);
         },
         "planes 0 to 3 are out of range"},
        {"advanceState off the main thread",
         [](HostSimulator& host) {
             // The request is valid, which leaves the calling thread as the only thing to complain
             // about.
             request(host.filterRecord(), {1, 1, 3, 3}, 0, 2);
             std::thread([&host] { host.filterRecord()->advanceState(); }).join();
         },
         "advanceState called off the main thread"},
        {"a suite acquired by the worker during Start",
         [](HostSimulator& host) {
             // The EntryCall marks the plug-in as being inside Start for as long as it lives. The
             // thread is joined before it goes out of scope, so both suite calls happen during the
             // entry.
             const HostSimulator::EntryCall start(host, filterSelectorStart);
             std::thread([&host] {
                 const void* suite = nullptr;
                 host.filterRecord()->sSPBasic->AcquireSuite(kPSColorSpaceSuite, 1, &suite);
                 host.filterRecord()->sSPBasic->ReleaseSuite(kPSColorSpaceSuite, 1);
             }).join();
         },
         "called off the main thread"},
        {"handle procs from a thread after Start returned",
         [](HostSimulator& host) {
             { const HostSimulator::EntryCall start(host, filterSelectorStart); }
             // The EntryCall above is already gone, so this covers a thread that outlives the call
             // which started it.
             std::thread([&host] { lockAndDispose(host); }).join();
         },
         "called off the main thread"},
        {"descriptor procs from a thread during Continue",
         [](HostSimulator& host) {
             const HostSimulator::EntryCall call(host, filterSelectorContinue);
             std::thread([&host] { readFirstKey(host); }).join();
         },
         "called off the main thread"},
        {"unlocking an unlocked handle",
         [](HostSimulator& host) {
             const HandleProcs* procs = host.filterRecord()->handleProcs;
             const Handle handle = procs->newProc(4);
             // Nothing locked the handle. It is disposed afterwards so that no leak is reported
             // besides.
             procs->unlockProc(handle);
             procs->disposeProc(handle);
         },
         "not locked"},
        {"locking a disposed handle",
         [](HostSimulator& host) {
             const HandleProcs* procs = host.filterRecord()->handleProcs;
             const Handle handle = procs->newProc(4);
             procs->disposeProc(handle);
             // The misuse is reported and the caller gets a null pointer rather than freed memory.
             EXPECT_EQ(procs->lockProc(handle, false), nullptr);
         },
         "lockProc on a disposed handle"},
        {"disposing twice",
         [](HostSimulator& host) {
             const HandleProcs* procs = host.filterRecord()->handleProcs;
             const Handle handle = procs->newProc(4);
             procs->disposeProc(handle);
             procs->disposeProc(handle);
         },
         "disposed a handle twice"},
        {"closing a read token twice",
         [](HostSimulator& host) {
             const ReadDescriptorProcs* procs = host.filterRecord()->descriptorParameters->readDescriptorProcs;
             DescriptorKeyID keys[] = {fourCharCode("styL"), 0};
             const PIReadDescriptor token =
                 procs->openReadDescriptorProc(host.filterRecord()->descriptorParameters->descriptor, keys);
             procs->closeReadDescriptorProc(token);
             procs->closeReadDescriptorProc(token);
         },
         "closed read token"},
        {"releasing a suite never acquired",
         [](HostSimulator& host) { host.filterRecord()->sSPBasic->ReleaseSuite(kPSColorSpaceSuite, 1); },
         "ReleaseSuite without a matching AcquireSuite"},
        {"acquiring a suite and never releasing it",
         [](HostSimulator& host) {
             const void* suite = nullptr;
             host.filterRecord()->sSPBasic->AcquireSuite(kPSColorSpaceSuite, 1, &suite);
             // An unreleased suite breaks no single call, so it shows up only when the host
             // compares the totals at the end.
             host.checkBalance();
         },
         "AcquireSuite 1 time(s) but ReleaseSuite 0 time(s)"},
        {"a handle never disposed",
         [](HostSimulator& host) {
             host.filterRecord()->handleProcs->newProc(8);
             host.checkBalance();
         },
         "a handle was never disposed"},
        {"a write token never closed",
         [](HostSimulator& host) {
             host.filterRecord()->descriptorParameters->writeDescriptorProcs->openWriteDescriptorProc();
             host.checkBalance();
         },
         "a write descriptor token was never closed"},
    };
    for (const MisuseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture is made before the host and outlives it, so it holds what the host prints
        // from construction to destruction.
        test::StderrCapture capture;
        std::vector<std::string> violations;
        {
            HostSimulator host(Document(plugInModeRGBColor, 8, 4, 4),
                               HostOptions{.filterRect = VRect{1, 1, 4, 4}, .descriptor = Descriptor{}});
            c.misuse(host);
            // Copied out because the host is destroyed at the end of this block, before the checks
            // run.
            violations = host.violations();
        }
        // Each also passes on an empty list, so Not(IsEmpty()) is what makes a missing report
        // fail.
        EXPECT_THAT(violations, AllOf(Not(IsEmpty()), Each(HasSubstr(c.expected))));
        EXPECT_THAT(capture.text(), HasSubstr(std::string("host: misuse: ")));
        EXPECT_THAT(capture.text(), HasSubstr(c.expected));
    }
}

// What this shows: while a Start call holds the main thread in the plug-in's
// wait, a worker's handle and descriptor calls are refused, not carried out:
// each is reported, and the host makes nothing for it and keeps its descriptor.
TEST(HostSimulatorTest, RefusesTheWorkersCallsDuringStart) {
    test::StderrCapture capture;
    // One item with key, type and value: enough for the worker to have something to read, and for
    // a changed descriptor to be noticed.
    const Descriptor recorded = {{fourCharCode("styL"), fourCharCode("KvSt"), fourCharCode("KVRn")}};
    HostSimulator host(Document(plugInModeRGBColor, 8, 4, 4), HostOptions{.descriptor = recorded});
    Handle made = nullptr;
    {
        const HostSimulator::EntryCall start(host, filterSelectorStart);
        // The join ends the worker while the Start entry is still open, and it also makes reading
        // made on the main thread free of a race.
        std::thread([&host, &made] {
            made = host.filterRecord()->handleProcs->newProc(4);
            readFirstKey(host);
        }).join();
    }
    host.checkBalance();
    EXPECT_EQ(made, nullptr);
    // A handle made and then withheld from the worker would raise this to 2, which the null result
    // alone would not reveal.
    EXPECT_EQ(host.liveHandles(), 1) << "only the recorded descriptor";
    EXPECT_EQ(host.currentDescriptor(), std::optional<Descriptor>(recorded));
    // The order is that of the worker's calls: newProc, then the three from readFirstKey. The list
    // is exact, so neither a missing report nor an extra one from checkBalance passes.
    EXPECT_THAT(host.violations(), ElementsAre("newProc called off the main thread",
                                               "openReadDescriptorProc called off the main thread",
                                               "getKeyProc called off the main thread",
                                               "closeReadDescriptorProc called off the main thread"));
    EXPECT_THAT(capture.text(), HasSubstr("host: misuse: newProc called off the main thread"));
}

// What this shows: a descriptor written through the write procs is what the host stores,
// and the read procs hand its keys out in order, each with its type and value.
TEST(HostSimulatorTest, DescriptorWriteThenReadRoundTrip) {
    const Descriptor recorded = {{fourCharCode("abcd"), fourCharCode("long"), 7}};
    HostSimulator host(Document(plugInModeRGBColor, 8, 2, 2), HostOptions{.descriptor = recorded});
    EXPECT_EQ(host.currentDescriptor(), recorded);

    PIDescriptorParameters* parameters = host.filterRecord()->descriptorParameters;
    const HandleProcs* handles = host.filterRecord()->handleProcs;
    const WriteDescriptorProcs* write = parameters->writeDescriptorProcs;
    // The order follows a plug-in replacing its recorded parameters: open a writer, dispose of the
    // old descriptor handle, clear the field, put the items, then close, which stores a new handle
    // in the field. Without the dispose the old handle would be left without an owner.
    const PIWriteDescriptor writer = write->openWriteDescriptorProc();
    handles->disposeProc(parameters->descriptor);
    parameters->descriptor = nullptr;
    // The second item has the type of a plain integer although it goes through putEnumeratedProc
    // like the first. That gives the reader an item whose value is not an enumeration.
    const Descriptor written = {{fourCharCode("styL"), fourCharCode("KvSt"), fourCharCode("KVRf")},
                                {fourCharCode("more"), fourCharCode("long"), 12}};
    for (const DescriptorItem& item : written) {
        EXPECT_EQ(write->putEnumeratedProc(writer, item.key, item.type, item.value), noErr);
    }
    EXPECT_EQ(write->closeWriteDescriptorProc(writer, &parameters->descriptor), noErr);
    EXPECT_EQ(host.currentDescriptor(), written);

    const ReadDescriptorProcs* read = parameters->readDescriptorProcs;
    // Only the first key is listed, yet the reader below must also hand out the second: the list
    // does not filter what getKeyProc returns.
    DescriptorKeyID keys[] = {fourCharCode("styL"), 0};
    const PIReadDescriptor reader = read->openReadDescriptorProc(parameters->descriptor, keys);
    ASSERT_NE(reader, nullptr);
    DescriptorKeyID key = 0;
    DescriptorTypeID type = 0;
    int32 flags = -1;
    DescriptorEnumID value = 0;
    ASSERT_TRUE(read->getKeyProc(reader, &key, &type, &flags));
    EXPECT_EQ(key, fourCharCode("styL"));
    EXPECT_EQ(type, fourCharCode("KvSt"));
    EXPECT_EQ(read->getEnumeratedProc(reader, &value), noErr);
    EXPECT_EQ(value, fourCharCode("KVRf"));
    ASSERT_TRUE(read->getKeyProc(reader, &key, &type, &flags));
    EXPECT_EQ(key, fourCharCode("more"));
    // Refusing the value does not end the reading; the next getKeyProc simply finds no further key
    // and returns false.
    EXPECT_NE(read->getEnumeratedProc(reader, &value), noErr) << "a plain integer is no enumerated value";
    EXPECT_FALSE(read->getKeyProc(reader, &key, &type, &flags));
    EXPECT_EQ(read->closeReadDescriptorProc(reader), noErr);

    host.checkBalance();
    EXPECT_THAT(host.violations(), ElementsAre());
    // The handle left alive is the new descriptor, which the host keeps and checkBalance does not
    // count as a leak. The one disposed is the descriptor recorded at the start.
    EXPECT_EQ(host.liveHandles(), 1);
    EXPECT_EQ(host.disposedHandles(), 1);
}

}  // namespace
}  // namespace kovira::host
