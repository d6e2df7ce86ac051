// The retouch style read from and recorded in the simulated host's descriptor.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/simulator/host_simulator.h"
#include "plugin/filter_parameters.h"
#include "plugin/retouch_style.h"
#include "tests/session/descriptor_text.h"
#include "tests/support/stderr_capture.h"

namespace kovira {
namespace {

using host::Descriptor;
using host::DescriptorItem;
using test::describe;

constexpr DescriptorItem kRecordedNatural{kRetouchStyleKey, kRetouchStyleType, kRetouchStyleNatural};
constexpr DescriptorItem kRecordedFashion{kRetouchStyleKey, kRetouchStyleType, kRetouchStyleFashion};
constexpr DescriptorItem kOtherItem{fourCharCode("xyzK"), kRetouchStyleType, kRetouchStyleFashion};

host::Document smallDocument() {
    return host::Document(plugInModeRGBColor, 8, 2, 2);
}

struct ReadCase {
    const char* name;
    host::HostOptions options;
    std::uint32_t expectedStyle;
    bool consumed;  // the descriptor's handle disposed and the field null afterwards
};

host::HostOptions withDescriptor(std::optional<Descriptor> descriptor, int16 playInfo = plugInDialogDontDisplay) {
    host::HostOptions options;
    options.descriptor = std::move(descriptor);
    options.playInfo = playInfo;
    return options;
}

// What this shows: readParameters returns a recorded style only when the host
// does not ask for the dialog and the first key is 'styL' of type 'KvSt'; a
// style that is read is taken out of the descriptor, anything else leaves it
// exactly as the host gave it.
TEST(ReadParametersTest, ReadsOnlyARecordedStyle) {
    host::HostOptions noParameters;
    noParameters.provideDescriptorParameters = false;
    host::HostOptions noReadProcs = withDescriptor(Descriptor{kRecordedNatural});
    noReadProcs.provideReadProcs = false;

    const ReadCase cases[] = {
        {"natural, dialog not shown", withDescriptor(Descriptor{kRecordedNatural}), kRetouchStyleNatural, true},
        {"natural, silent play", withDescriptor(Descriptor{kRecordedNatural}, plugInDialogSilent),
         kRetouchStyleNatural, true},
        {"fashion", withDescriptor(Descriptor{kRecordedFashion}), kRetouchStyleFashion, true},
        {"a value the app has no word for is returned as read",
         withDescriptor(Descriptor{{kRetouchStyleKey, kRetouchStyleType, fourCharCode("KVRx")}}),
         fourCharCode("KVRx"), true},
        {"dialog requested", withDescriptor(Descriptor{kRecordedNatural}, plugInDialogDisplay), 0, false},
        {"first key not ours, ours after it", withDescriptor(Descriptor{kOtherItem, kRecordedNatural}), 0, false},
        {"our key with another type",
         withDescriptor(Descriptor{{kRetouchStyleKey, typeEnumerated, kRetouchStyleNatural}}), 0, false},
        {"an empty descriptor", withDescriptor(Descriptor{}), 0, false},
        {"no descriptor", withDescriptor(std::nullopt), 0, false},
        {"no read procedures", noReadProcs, 0, false},
        {"no descriptor parameters", noParameters, 0, false},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        host::HostSimulator host(smallDocument(), c.options);
        const std::optional<Descriptor> before = host.currentDescriptor();

        EXPECT_EQ(readParameters(host.filterRecord()), c.expectedStyle);

        if (c.consumed) {
            EXPECT_EQ(describe(host.currentDescriptor()), "no descriptor");
            EXPECT_EQ(host.filterRecord()->descriptorParameters->descriptor, nullptr);
            EXPECT_EQ(host.disposedHandles(), 1);
        } else {
            EXPECT_EQ(describe(host.currentDescriptor()), describe(before));
            EXPECT_EQ(host.disposedHandles(), 0);
        }
        host.checkBalance();
        EXPECT_EQ(host.violations(), std::vector<std::string>{});
    }
}

// What this shows: a read looks at the first key only, once.
TEST(ReadParametersTest, AsksForOneKeyOnly) {
    host::HostSimulator host(smallDocument(), withDescriptor(Descriptor{kOtherItem, kRecordedNatural}));

    readParameters(host.filterRecord());

    EXPECT_EQ(host.callCount("getKeyProc"), 1);
    EXPECT_EQ(host.callCount("getEnumeratedProc"), 0);
    EXPECT_EQ(host.callCount("closeReadDescriptorProc"), 1);
}

class WriteParametersTest : public ::testing::Test {
protected:
    void expectRecorded(host::HostSimulator& host, const DescriptorItem& item) {
        EXPECT_EQ(describe(host.currentDescriptor()), describe(Descriptor{item}));
        EXPECT_EQ(host.filterRecord()->descriptorParameters->recordInfo, plugInDialogOptional);
        host.checkBalance();
        EXPECT_EQ(host.violations(), std::vector<std::string>{});
    }
};

// What this shows: writing replaces the host's descriptor with one holding
// exactly the style, disposes the old handle and sets recordInfo to 0.
TEST_F(WriteParametersTest, RecordsTheStyleAsTheOnlyEntry) {
    host::HostOptions options = withDescriptor(Descriptor{kOtherItem, kRecordedNatural});
    options.recordInfo = plugInDialogRequired;
    host::HostSimulator host(smallDocument(), options);
    const test::StderrCapture errors;

    writeParameters(host.filterRecord(), kRetouchStyleFashion);

    expectRecorded(host, kRecordedFashion);
    EXPECT_EQ(host.disposedHandles(), 1);
    EXPECT_EQ(errors.text(), "");
}

// What this shows: after a read has taken the style out, a write disposes
// nothing more and still records the new descriptor.
TEST_F(WriteParametersTest, WritesAfterARead) {
    host::HostSimulator host(smallDocument(), withDescriptor(Descriptor{kRecordedNatural}));
    ASSERT_EQ(readParameters(host.filterRecord()), kRetouchStyleNatural);

    writeParameters(host.filterRecord(), kRetouchStyleFashion);

    expectRecorded(host, kRecordedFashion);
    EXPECT_EQ(host.disposedHandles(), 1) << "only the handle the read took out";
}

// What this shows: without descriptor parameters or write procedures the only
// effect is the diagnostic line; nothing of the host's descriptor changes.
TEST_F(WriteParametersTest, ReportsWhenTheHostCannotRecord) {
    host::HostOptions noParameters;
    noParameters.provideDescriptorParameters = false;
    host::HostOptions noWriteProcs = withDescriptor(Descriptor{kRecordedNatural});
    noWriteProcs.provideWriteProcs = false;
    noWriteProcs.recordInfo = plugInDialogRequired;
    const std::pair<const char*, host::HostOptions> cases[] = {
        {"no descriptor parameters", noParameters},
        {"no write procedures", noWriteProcs},
    };
    for (const auto& [name, options] : cases) {
        SCOPED_TRACE(name);
        host::HostSimulator host(smallDocument(), options);
        const std::optional<Descriptor> before = host.currentDescriptor();
        const test::StderrCapture errors;

        writeParameters(host.filterRecord(), kRetouchStyleNatural);

        EXPECT_EQ(errors.text(), "Kovira plugin: Error saving filter parameters\n");
        EXPECT_EQ(describe(host.currentDescriptor()), describe(before));
        EXPECT_EQ(host.disposedHandles(), 0);
        EXPECT_EQ(host.callCount("openWriteDescriptorProc"), 0);
        if (options.provideDescriptorParameters) {
            EXPECT_EQ(host.filterRecord()->descriptorParameters->recordInfo, plugInDialogRequired);
        }
        host.checkBalance();
        EXPECT_EQ(host.violations(), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace kovira
