#include "ScrivetCore/Model/SonioxRouting.hpp"

namespace scrivet {

std::string_view toRaw(SonioxSkipReason reason) {
    switch (reason) {
    case SonioxSkipReason::noHint: return "noHint";
    case SonioxSkipReason::expired: return "expired";
    case SonioxSkipReason::disabled: return "disabled";
    case SonioxSkipReason::accountMismatch: return "accountMismatch";
    case SonioxSkipReason::ineligibleTakeClass: return "ineligibleTakeClass";
    case SonioxSkipReason::providerDegraded: return "providerDegraded";
    case SonioxSkipReason::bluetoothBridge: return "bluetoothBridge";
    }
    return "noHint";
}

} // namespace scrivet
