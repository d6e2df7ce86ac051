// The retouch style in the host's scripting descriptor.
#include "plugin/filter_parameters.h"

#include <iostream>

#include "plugin/retouch_style.h"

namespace kovira {

namespace {

// The host takes the key list as a writable array and may mark keys in it
// while it reads; every read hands it this same array.
DescriptorKeyID retouchStyleKeys[] = {kRetouchStyleKey, 0};

// No text: the one reason for it is written where it is caught.
struct ParamException {};

class DescriptorReader {
public:
    DescriptorReader(PIDescriptorParameters* params, DescriptorKeyIDArray keys)
        : params_(params), token_(params->readDescriptorProcs->openReadDescriptorProc(params->descriptor, keys)) {}
    DescriptorReader(const DescriptorReader&) = delete;
    DescriptorReader& operator=(const DescriptorReader&) = delete;
    ~DescriptorReader() { params_->readDescriptorProcs->closeReadDescriptorProc(token_); }

    PIReadDescriptor token() const noexcept { return token_; }

private:
    PIDescriptorParameters* params_;
    PIReadDescriptor token_;
};

class DescriptorWriter {
public:
    explicit DescriptorWriter(PIDescriptorParameters* params) : params_(params), token_(open(params)) {}
    DescriptorWriter(const DescriptorWriter&) = delete;
    DescriptorWriter& operator=(const DescriptorWriter&) = delete;
    // The host stores the new descriptor's handle in the parameters.
    ~DescriptorWriter() { params_->writeDescriptorProcs->closeWriteDescriptorProc(token_, &params_->descriptor); }

    PIWriteDescriptor token() const noexcept { return token_; }

private:
    static PIWriteDescriptor open(PIDescriptorParameters* params) {
        if (params == nullptr || params->writeDescriptorProcs == nullptr) {
            throw ParamException{};
        }
        return params->writeDescriptorProcs->openWriteDescriptorProc();
    }

    PIDescriptorParameters* params_;
    PIWriteDescriptor token_;
};

}  // namespace

std::uint32_t readParameters(FilterRecord* filterRecord) {
    PIDescriptorParameters* params = filterRecord->descriptorParameters;
    // When the host asks for the dialog the user chooses again in the app.
    if (params == nullptr || params->playInfo == plugInDialogDisplay || params->descriptor == nullptr ||
        params->readDescriptorProcs == nullptr) {
        return kRetouchStyleNone;
    }

    bool valueRead = false;
    DescriptorEnumID value = kRetouchStyleNone;
    {
        DescriptorReader reader(params, retouchStyleKeys);
        DescriptorKeyID key = 0;
        DescriptorTypeID type = 0;
        int32 flags = 0;
        // Only the first key counts: the plug-in writes nothing else.
        if (params->readDescriptorProcs->getKeyProc(reader.token(), &key, &type, &flags) &&
            key == kRetouchStyleKey && type == kRetouchStyleType) {
            valueRead = params->readDescriptorProcs->getEnumeratedProc(reader.token(), &value) == noErr;
        }
    }
    if (!valueRead) {
        return kRetouchStyleNone;
    }
    filterRecord->handleProcs->disposeProc(params->descriptor);
    params->descriptor = nullptr;
    return value;
}

void writeParameters(FilterRecord* filterRecord, unsigned int style) {
    try {
        PIDescriptorParameters* params = filterRecord->descriptorParameters;
        DescriptorWriter writer(params);
        if (params->descriptor != nullptr) {
            filterRecord->handleProcs->disposeProc(params->descriptor);
            // Never left dangling, even if the host's close stores nothing.
            params->descriptor = nullptr;
        }
        params->writeDescriptorProcs->putEnumeratedProc(writer.token(), kRetouchStyleKey, kRetouchStyleType, style);
        params->recordInfo = plugInDialogOptional;
    } catch (const ParamException&) {
        std::cerr << "Kovira plugin: Error saving filter parameters" << std::endl;
    }
}

}  // namespace kovira
