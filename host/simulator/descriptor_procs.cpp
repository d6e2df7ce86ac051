// The scripting descriptor procedures, over the host's descriptor store.
#include <string>

#include "host/simulator/call_text.h"
#include "host/simulator/host_state.h"

namespace kovira::host {

namespace {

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

}  // namespace

void HostSimulator::State::installDescriptorProcs() {
    if (!options.provideDescriptorParameters) {
        return;
    }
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

}  // namespace kovira::host
