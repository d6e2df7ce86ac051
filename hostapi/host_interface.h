// The host's filter plug-in interface: exactly the items the plug-in uses,
// under their published names and at their published byte offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef KOVIRA_HOST_SDK
#include "host_sdk_includes.h"
#else

typedef std::int16_t int16;
typedef std::int32_t int32;
typedef std::uint8_t uint8;
typedef std::uint16_t uint16;
typedef std::uint32_t uint32;

typedef unsigned char Boolean;
typedef char* Ptr;
typedef Ptr* Handle;
typedef int16 OSErr;

enum { noErr = 0, userCanceledErr = -128 };

struct Rect {
    int16 top;
    int16 left;
    int16 bottom;
    int16 right;
};

// The 32-bit twins that documents beyond the 16-bit range need.
typedef struct VPoint {
    int32 v;
    int32 h;
} VPoint;

typedef struct VRect {
    int32 top;
    int32 left;
    int32 bottom;
    int32 right;
} VRect;

enum {
    filterSelectorAbout = 0,
    filterSelectorParameters = 1,
    filterSelectorPrepare = 2,
    filterSelectorStart = 3,
    filterSelectorContinue = 4,
    filterSelectorFinish = 5
};

enum {
    plugInModeBitmap = 0,
    plugInModeGrayScale = 1,
    plugInModeIndexedColor = 2,
    plugInModeRGBColor = 3,
    plugInModeCMYKColor = 4,
    plugInModeHSLColor = 5,
    plugInModeHSBColor = 6,
    plugInModeMultichannel = 7,
    plugInModeDuotone = 8,
    plugInModeLabColor = 9,
    plugInModeGray16 = 10,
    plugInModeRGB48 = 11,
    plugInModeLab48 = 12,
    plugInModeCMYK64 = 13,
    plugInModeDeepMultichannel = 14,
    plugInModeDuotone16 = 15,
    plugInModeRGB96 = 16,
    plugInModeGray32 = 17
};

// Handle procedures.
typedef Handle (*NewPIHandleProc)(int32 size);
typedef void (*DisposePIHandleProc)(Handle h);
typedef int32 (*GetPIHandleSizeProc)(Handle h);
typedef OSErr (*SetPIHandleSizeProc)(Handle h, int32 newSize);
typedef Ptr (*LockPIHandleProc)(Handle h, Boolean moveHigh);
typedef void (*UnlockPIHandleProc)(Handle h);
typedef void (*RecoverSpaceProc)(int32 size);
typedef void (*DisposeRegularHandleProc)(Handle h);

typedef struct HandleProcs {
    int16 handleProcsVersion;
    int16 numHandleProcs;
    NewPIHandleProc newProc;
    DisposePIHandleProc disposeProc;
    GetPIHandleSizeProc getSizeProc;
    SetPIHandleSizeProc setSizeProc;
    LockPIHandleProc lockProc;
    UnlockPIHandleProc unlockProc;
    RecoverSpaceProc recoverSpaceProc;
    DisposeRegularHandleProc disposeRegularHandleProc;
} HandleProcs;

// Scripting descriptors.
typedef Handle PIDescriptorHandle;
typedef struct PIOpaqueReadDescriptor* PIReadDescriptor;
typedef struct PIOpaqueWriteDescriptor* PIWriteDescriptor;
typedef uint32 DescriptorKeyID;
typedef uint32 DescriptorTypeID;
typedef uint32 DescriptorEnumID;
typedef DescriptorKeyID DescriptorKeyIDArray[];
typedef uint32 DescType;

enum { typeEnumerated = 0x656E756D };  // 'enum'

enum { plugInDialogDontDisplay = 0, plugInDialogDisplay = 1, plugInDialogSilent = 2 };
enum { plugInDialogOptional = 0, plugInDialogRequired = 1, plugInDialogNone = 2 };

typedef PIReadDescriptor (*OpenReadDescriptorProc)(PIDescriptorHandle, DescriptorKeyIDArray);
typedef OSErr (*CloseReadDescriptorProc)(PIReadDescriptor);
typedef Boolean (*GetKeyProc)(PIReadDescriptor, DescriptorKeyID* key, DescriptorTypeID* type,
                              int32* flags);
typedef OSErr (*GetEnumeratedProc)(PIReadDescriptor, DescriptorEnumID* value);
typedef PIWriteDescriptor (*OpenWriteDescriptorProc)(void);
typedef OSErr (*CloseWriteDescriptorProc)(PIWriteDescriptor, PIDescriptorHandle* newDescriptor);
typedef OSErr (*PutEnumeratedProc)(PIWriteDescriptor, DescriptorKeyID key, DescriptorTypeID type,
                                   DescriptorEnumID value);

typedef struct ReadDescriptorProcs {
    int16 readDescriptorProcsVersion;
    int16 numReadDescriptorProcs;
    OpenReadDescriptorProc openReadDescriptorProc;
    CloseReadDescriptorProc closeReadDescriptorProc;
    GetKeyProc getKeyProc;
    unsigned char opaque32[80 - 32];
    GetEnumeratedProc getEnumeratedProc;
    unsigned char opaque88[152 - 88];
} ReadDescriptorProcs;

typedef struct WriteDescriptorProcs {
    int16 writeDescriptorProcsVersion;
    int16 numWriteDescriptorProcs;
    OpenWriteDescriptorProc openWriteDescriptorProc;
    CloseWriteDescriptorProc closeWriteDescriptorProc;
    unsigned char opaque24[72 - 24];
    PutEnumeratedProc putEnumeratedProc;
    unsigned char opaque80[136 - 80];
} WriteDescriptorProcs;

typedef struct PIDescriptorParameters {
    int16 descriptorParametersVersion;
    int16 playInfo;
    int16 recordInfo;
    PIDescriptorHandle descriptor;
    WriteDescriptorProcs* writeDescriptorProcs;
    ReadDescriptorProcs* readDescriptorProcs;
} PIDescriptorParameters;

// Suites.
typedef int32 SPErr;
enum { kSPNoError = 0 };

typedef struct SPBasicSuite {
    SPErr (*AcquireSuite)(const char* name, int32 version, const void** suite);
    SPErr (*ReleaseSuite)(const char* name, int32 version);
    unsigned char opaque16[56 - 16];
} SPBasicSuite;

#define kPSColorSpaceSuite "Photoshop ColorSpace Suite for Plug-ins"
enum { kPSColorSpaceSuiteVersion1 = 1 };

typedef uint8 Color8[4];
typedef uint16 Color16[4];

enum {
    plugIncolorServicesRGBSpace = 0,
    plugIncolorServicesHSBSpace = 1,
    plugIncolorServicesCMYKSpace = 2,
    plugIncolorServicesLabSpace = 3,
    plugIncolorServicesGraySpace = 4,
    plugIncolorServicesHSLSpace = 5
};

typedef struct {
    unsigned char opaque0[48];
    SPErr (*Convert8)(int16 inputCSpace, int16 outputCSpace, Color8* colorArray, int16 count);
    SPErr (*Convert16)(int16 inputCSpace, int16 outputCSpace, Color16* colorArray, int16 count);
    unsigned char opaque64[128 - 64];
} PSColorSpaceSuite1;

// The filter record.
typedef OSErr (*AdvanceStateProc)(void);

typedef struct BigDocumentStruct {
    int32 PluginUsing32BitCoordinates;
    VPoint imageSize32;
    VRect filterRect32;
    VRect inRect32;
    VRect outRect32;
    VRect maskRect32;
    VPoint floatCoord32;
    VPoint wholeSize32;
} BigDocumentStruct;

typedef struct FilterRecord {
    unsigned char opaque0[36];
    int16 planes;
    Rect filterRect;
    unsigned char opaque46[68 - 46];
    Rect inRect;
    int16 inLoPlane;
    int16 inHiPlane;
    Rect outRect;
    int16 outLoPlane;
    int16 outHiPlane;
    unsigned char opaque92[96 - 92];
    void* inData;
    int32 inRowBytes;
    unsigned char opaque108[112 - 108];
    void* outData;
    int32 outRowBytes;
    unsigned char opaque124[128 - 124];
    Rect maskRect;
    unsigned char opaque136[168 - 136];
    int16 imageMode;
    unsigned char opaque170[232 - 170];
    void* platformData;
    unsigned char opaque240[272 - 240];
    HandleProcs* handleProcs;
    unsigned char opaque280[296 - 280];
    AdvanceStateProc advanceState;
    unsigned char opaque304[456 - 304];
    PIDescriptorParameters* descriptorParameters;
    unsigned char opaque464[488 - 464];
    SPBasicSuite* sSPBasic;
    unsigned char opaque496[504 - 496];
    int32 depth;
    unsigned char opaque508[512 - 508];
    Handle iCCprofileData;
    int32 iCCprofileSize;
    int32 canUseICCProfiles;
    unsigned char opaque528[536 - 528];
    BigDocumentStruct* bigDocumentData;  // null in hosts that predate it
    unsigned char opaque544[648 - 544];
} FilterRecord, *FilterRecordPtr;

#define KOVIRA_CHECK_OFFSET(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field " is off its published offset")

static_assert(sizeof(Rect) == 8);
KOVIRA_CHECK_OFFSET(Rect, top, 0);
KOVIRA_CHECK_OFFSET(Rect, left, 2);
KOVIRA_CHECK_OFFSET(Rect, bottom, 4);
KOVIRA_CHECK_OFFSET(Rect, right, 6);

static_assert(sizeof(VPoint) == 8);
KOVIRA_CHECK_OFFSET(VPoint, v, 0);
KOVIRA_CHECK_OFFSET(VPoint, h, 4);
static_assert(sizeof(VRect) == 16);
KOVIRA_CHECK_OFFSET(VRect, top, 0);
KOVIRA_CHECK_OFFSET(VRect, left, 4);
KOVIRA_CHECK_OFFSET(VRect, bottom, 8);
KOVIRA_CHECK_OFFSET(VRect, right, 12);

static_assert(sizeof(BigDocumentStruct) == 92);
KOVIRA_CHECK_OFFSET(BigDocumentStruct, PluginUsing32BitCoordinates, 0);
KOVIRA_CHECK_OFFSET(BigDocumentStruct, imageSize32, 4);
KOVIRA_CHECK_OFFSET(BigDocumentStruct, filterRect32, 12);
KOVIRA_CHECK_OFFSET(BigDocumentStruct, inRect32, 28);
KOVIRA_CHECK_OFFSET(BigDocumentStruct, outRect32, 44);
KOVIRA_CHECK_OFFSET(BigDocumentStruct, maskRect32, 60);
KOVIRA_CHECK_OFFSET(BigDocumentStruct, floatCoord32, 76);
KOVIRA_CHECK_OFFSET(BigDocumentStruct, wholeSize32, 84);

static_assert(sizeof(HandleProcs) == 72);
KOVIRA_CHECK_OFFSET(HandleProcs, numHandleProcs, 2);
KOVIRA_CHECK_OFFSET(HandleProcs, newProc, 8);
KOVIRA_CHECK_OFFSET(HandleProcs, disposeProc, 16);
KOVIRA_CHECK_OFFSET(HandleProcs, getSizeProc, 24);
KOVIRA_CHECK_OFFSET(HandleProcs, setSizeProc, 32);
KOVIRA_CHECK_OFFSET(HandleProcs, lockProc, 40);
KOVIRA_CHECK_OFFSET(HandleProcs, unlockProc, 48);
KOVIRA_CHECK_OFFSET(HandleProcs, recoverSpaceProc, 56);
KOVIRA_CHECK_OFFSET(HandleProcs, disposeRegularHandleProc, 64);

static_assert(sizeof(PIDescriptorParameters) == 32);
KOVIRA_CHECK_OFFSET(PIDescriptorParameters, playInfo, 2);
KOVIRA_CHECK_OFFSET(PIDescriptorParameters, recordInfo, 4);
KOVIRA_CHECK_OFFSET(PIDescriptorParameters, descriptor, 8);
KOVIRA_CHECK_OFFSET(PIDescriptorParameters, writeDescriptorProcs, 16);
KOVIRA_CHECK_OFFSET(PIDescriptorParameters, readDescriptorProcs, 24);

static_assert(sizeof(ReadDescriptorProcs) == 152);
KOVIRA_CHECK_OFFSET(ReadDescriptorProcs, numReadDescriptorProcs, 2);
KOVIRA_CHECK_OFFSET(ReadDescriptorProcs, openReadDescriptorProc, 8);
KOVIRA_CHECK_OFFSET(ReadDescriptorProcs, closeReadDescriptorProc, 16);
KOVIRA_CHECK_OFFSET(ReadDescriptorProcs, getKeyProc, 24);
KOVIRA_CHECK_OFFSET(ReadDescriptorProcs, getEnumeratedProc, 80);

static_assert(sizeof(WriteDescriptorProcs) == 136);
KOVIRA_CHECK_OFFSET(WriteDescriptorProcs, numWriteDescriptorProcs, 2);
KOVIRA_CHECK_OFFSET(WriteDescriptorProcs, openWriteDescriptorProc, 8);
KOVIRA_CHECK_OFFSET(WriteDescriptorProcs, closeWriteDescriptorProc, 16);
KOVIRA_CHECK_OFFSET(WriteDescriptorProcs, putEnumeratedProc, 72);

static_assert(sizeof(SPBasicSuite) == 56);
KOVIRA_CHECK_OFFSET(SPBasicSuite, AcquireSuite, 0);
KOVIRA_CHECK_OFFSET(SPBasicSuite, ReleaseSuite, 8);

static_assert(sizeof(Color8) == 4);
static_assert(sizeof(Color16) == 8);
static_assert(sizeof(PSColorSpaceSuite1) == 128);
KOVIRA_CHECK_OFFSET(PSColorSpaceSuite1, Convert8, 48);
KOVIRA_CHECK_OFFSET(PSColorSpaceSuite1, Convert16, 56);

static_assert(sizeof(FilterRecord) == 648);
static_assert(alignof(FilterRecord) == 8);
KOVIRA_CHECK_OFFSET(FilterRecord, planes, 36);
KOVIRA_CHECK_OFFSET(FilterRecord, filterRect, 38);
KOVIRA_CHECK_OFFSET(FilterRecord, inRect, 68);
KOVIRA_CHECK_OFFSET(FilterRecord, inLoPlane, 76);
KOVIRA_CHECK_OFFSET(FilterRecord, inHiPlane, 78);
KOVIRA_CHECK_OFFSET(FilterRecord, outRect, 80);
KOVIRA_CHECK_OFFSET(FilterRecord, outLoPlane, 88);
KOVIRA_CHECK_OFFSET(FilterRecord, outHiPlane, 90);
KOVIRA_CHECK_OFFSET(FilterRecord, inData, 96);
KOVIRA_CHECK_OFFSET(FilterRecord, inRowBytes, 104);
KOVIRA_CHECK_OFFSET(FilterRecord, outData, 112);
KOVIRA_CHECK_OFFSET(FilterRecord, outRowBytes, 120);
KOVIRA_CHECK_OFFSET(FilterRecord, maskRect, 128);
KOVIRA_CHECK_OFFSET(FilterRecord, imageMode, 168);
KOVIRA_CHECK_OFFSET(FilterRecord, platformData, 232);
KOVIRA_CHECK_OFFSET(FilterRecord, handleProcs, 272);
KOVIRA_CHECK_OFFSET(FilterRecord, advanceState, 296);
KOVIRA_CHECK_OFFSET(FilterRecord, descriptorParameters, 456);
KOVIRA_CHECK_OFFSET(FilterRecord, sSPBasic, 488);
KOVIRA_CHECK_OFFSET(FilterRecord, depth, 504);
KOVIRA_CHECK_OFFSET(FilterRecord, iCCprofileData, 512);
KOVIRA_CHECK_OFFSET(FilterRecord, iCCprofileSize, 520);
KOVIRA_CHECK_OFFSET(FilterRecord, canUseICCProfiles, 524);
KOVIRA_CHECK_OFFSET(FilterRecord, bigDocumentData, 536);

#undef KOVIRA_CHECK_OFFSET

#endif  // KOVIRA_HOST_SDK

// Four-character codes put the first character in the most significant byte.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}
