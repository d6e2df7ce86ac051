// The operations every platform shares.
#include "platform/platform.h"

namespace kovira {

void Platform::setPlatformData(void* /*platformData*/) {}

void Platform::beforeWorkerStart() {}

}  // namespace kovira
