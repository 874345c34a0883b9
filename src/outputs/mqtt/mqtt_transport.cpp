/*
 * Turns a Failure into a short fixed phrase; the literals need no freeing.
 */
#include "outputs/mqtt/mqtt_transport.h"

namespace ph::mqtt {

const char* FailureName(Failure f) {
    switch (f) {
        case Failure::LoginRefused: return "login refused";
        case Failure::TlsVerification: return "TLS verification failed";
        case Failure::Setup: return "broker settings refused";
        case Failure::PublishRefused: return "publish refused";
    }
    // Reached only by a value that matches no enumerator.
    return "failure";
}

}  // namespace ph::mqtt
