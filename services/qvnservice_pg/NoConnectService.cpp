// A data service library that lacks Connect: the runner must refuse it at login
// with its "function not found" message. Built for the tests only.
#include <cstdlib>

#include "dataaccess/qvnservice.h"

extern "C" {

QVNS_EXPORT int32_t QVNSInterfaceVersion(void) { return QVNS_INTERFACE_VERSION; }

QVNS_EXPORT void QVNSReleaseText(qvns_text* text) {
    if (!text) return;
    std::free(text->data);
    text->data = nullptr;
    text->length = 0;
}

QVNS_EXPORT int32_t Disconnect(qvns_text*) { return QVNS_OK; }

}  // extern "C"
