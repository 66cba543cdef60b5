// The answers to the focused field's reads over the accessibility bus: a message another process sent
// (demarshalled from the input by libdbus, which refuses what is not a valid message), decoded as each
// of the answers the read asks for.
//
// Invariants: every decoder returns or gives nothing, whatever the message; a selection read has a
// start and a length that are not negative; the selected range is never negative.

#include "FuzzSupport.hpp"

#include "Platform/Linux/Accessibility/AtspiFieldRead.hpp"
#include "Platform/Linux/Accessibility/DBusHandles.hpp"

using namespace scrivet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DBusError error;
    dbus_error_init(&error);
    DBusMessageHandle message(dbus_message_demarshal(reinterpret_cast<const char*>(data), static_cast<int>(size), &error));
    dbus_error_free(&error);
    if (!message) return 0;
    decodeAtspiStateSet(message.get());
    decodeAtspiString(message.get());
    const auto count = decodeAtspiInt(message.get());
    const auto selection = decodeAtspiSelection(message.get());
    Fuzz::check(!selection || (selection->location >= 0 && selection->length >= 0), "a selection read is negative");
    const auto caret = decodeAtspiIntProperty(message.get());
    const auto range = atspiSelectedRange(count, selection, caret);
    Fuzz::check(!range || (range->location >= 0 && range->length >= 0), "a selected range is negative");
    return 0;
}
