/*
 * Queries one AT-SPI element over D-Bus and turns the raw replies into optionals. readAtspiField
 * builds up to five method calls, queues them all, flushes once, then collects the replies and
 * passes them to the decoders. Each decoder takes a borrowed message that may be null and checks
 * its shape before reading a value, so a failure at any stage ends as nullopt in the field it
 * feeds. Messages and pending calls sit in owning handles, which release them on every return
 * path. atspiSelectedRange then merges three separate answers into one range.
 */
#include "Platform/Linux/Accessibility/AtspiFieldRead.hpp"

#include "Platform/Linux/Accessibility/DBusHandles.hpp"

#include <array>

namespace scrivet {

namespace {

constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* textInterface = "org.a11y.atspi.Text";

// The first argument of a reply that is a method return (not an error), unless it has none.
bool firstArgument(DBusMessage* reply, DBusMessageIter& iter) {
    // The order matters: null is ruled out before the type is read, and `iter` is usable only when
    // the last test succeeds, so callers must not touch it after false.
    return reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN && dbus_message_iter_init(reply, &iter);
}

std::optional<std::int32_t> intAt(DBusMessageIter& iter) {
    // dbus_message_iter_get_basic writes as many bytes as the argument's own type has, so the type
    // is tested first; an INT64 would overrun the 32-bit `value`.
    if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_INT32) return std::nullopt;
    dbus_int32_t value = 0;
    dbus_message_iter_get_basic(&iter, &value);
    return value;
}

// Sends `request` without waiting; null when it could not go out.
DBusPendingHandle send(DBusConnection* connection, DBusMessage* request, int timeoutMs) {
    DBusPendingCall* pending = nullptr;
    // libdbus can report success and still leave `pending` null when the connection is already
    // closed; the handle is then null too, and awaitReply gives no reply.
    if (!request || !dbus_connection_send_with_reply(connection, request, &pending, timeoutMs)) return nullptr;
    return DBusPendingHandle(pending);
}

// Blocks the calling thread until the call completes; libdbus turns a timeout into an error
// message, which firstArgument rejects by its type. Stealing moves the reply out of the pending
// call, so it works once per call.
DBusMessageHandle awaitReply(const DBusPendingHandle& pending) {
    if (!pending) return nullptr;
    dbus_pending_call_block(pending.get());
    return DBusMessageHandle(dbus_pending_call_steal_reply(pending.get()));
}

DBusMessageHandle textCall(const std::string& busName, const std::string& path, const char* method) {
    return DBusMessageHandle(dbus_message_new_method_call(busName.c_str(), path.c_str(), textInterface, method));
}

} // namespace

AtspiFieldReplies readAtspiField(DBusConnection* connection, const std::string& busName, const std::string& path,
                                 bool withText, int timeoutMs) {
    if (!connection || busName.empty() || path.empty()) return {};
    // These values index `requests`, `pending` and `replies` alike, and requestCount is their
    // size, so it has to stay last.
    enum Request { state, text, selections, selection, caret, requestCount };
    std::array<DBusMessageHandle, requestCount> requests;
    requests[state].reset(dbus_message_new_method_call(busName.c_str(), path.c_str(), accessibleInterface, "GetState"));
    if (withText) {
        const dbus_int32_t start = 0;
        const dbus_int32_t end = -1; // to the end
        requests[text] = textCall(busName, path, "GetText");
        if (requests[text])
            dbus_message_append_args(requests[text].get(), DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end,
                                     DBUS_TYPE_INVALID);
        requests[selections] = textCall(busName, path, "GetNSelections");
        const dbus_int32_t first = 0;
        // Asked for before the count is known; with no selection the answer goes unused, because
        // atspiSelectedRange looks at the count first.
        requests[selection] = textCall(busName, path, "GetSelection");
        if (requests[selection])
            dbus_message_append_args(requests[selection].get(), DBUS_TYPE_INT32, &first, DBUS_TYPE_INVALID);
        // The caret is read as a property, so its answer comes wrapped in a variant and needs
        // decodeAtspiIntProperty instead of decodeAtspiInt.
        requests[caret].reset(dbus_message_new_method_call(busName.c_str(), path.c_str(),
                                                           "org.freedesktop.DBus.Properties", "Get"));
        // libdbus takes the address of each argument, for a string the address of the pointer,
        // hence the named locals.
        const char* interface = textInterface;
        const char* property = "CaretOffset";
        if (requests[caret])
            dbus_message_append_args(requests[caret].get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                     DBUS_TYPE_INVALID);
    }
    std::array<DBusPendingHandle, requestCount> pending;
    for (std::size_t i = 0; i < requestCount; ++i)
        if (requests[i]) pending[i] = send(connection, requests[i].get(), timeoutMs);
    dbus_connection_flush(connection);
    std::array<DBusMessageHandle, requestCount> replies;
    // libdbus matches replies to calls, so they may arrive in any order; one that is already here
    // is picked up without waiting.
    for (std::size_t i = 0; i < requestCount; ++i) replies[i] = awaitReply(pending[i]);

    AtspiFieldReplies read{.states = decodeAtspiStateSet(replies[state].get())};
    if (!withText) return read;
    read.text = decodeAtspiString(replies[text].get());
    read.selectedRange = atspiSelectedRange(decodeAtspiInt(replies[selections].get()),
                                            decodeAtspiSelection(replies[selection].get()),
                                            decodeAtspiIntProperty(replies[caret].get()));
    return read;
}

// An empty array gives 0, a valid set with no states, which callers must tell apart from an absent
// one.
std::optional<std::uint64_t> decodeAtspiStateSet(DBusMessage* reply) {
    DBusMessageIter iter;
    if (!firstArgument(reply, iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY ||
        dbus_message_iter_get_element_type(&iter) != DBUS_TYPE_UINT32)
        return std::nullopt;
    DBusMessageIter words;
    dbus_message_iter_recurse(&iter, &words);
    std::uint64_t states = 0;
    // Two words hold every state; more are not read.
    for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(&words) == DBUS_TYPE_UINT32; ++word) {
        dbus_uint32_t bits = 0;
        dbus_message_iter_get_basic(&words, &bits);
        // Widened before the shift, because shifting a 32-bit value by 32 is undefined. Words
        // 0x100 and 0x2 set bits 8 and 33, that is 0x200000100.
        states |= static_cast<std::uint64_t>(bits) << (32 * word);
        dbus_message_iter_next(&words);
    }
    return states;
}

std::optional<std::string> decodeAtspiString(DBusMessage* reply) {
    DBusMessageIter iter;
    if (!firstArgument(reply, iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRING) return std::nullopt;
    const char* text = nullptr;
    dbus_message_iter_get_basic(&iter, &text);
    // The characters belong to the message, so they are copied before the caller's handle frees
    // it.
    return text ? std::optional<std::string>(text) : std::nullopt;
}

std::optional<std::int32_t> decodeAtspiInt(DBusMessage* reply) {
    DBusMessageIter iter;
    if (!firstArgument(reply, iter)) return std::nullopt;
    return intAt(iter);
}

std::optional<AccessibilityTextRange> decodeAtspiSelection(DBusMessage* reply) {
    DBusMessageIter iter;
    if (!firstArgument(reply, iter)) return std::nullopt;
    const auto start = intAt(iter);
    if (!start || !dbus_message_iter_next(&iter)) return std::nullopt;
    const auto end = intAt(iter);
    // Offsets 5 and 9 become start 5 and length 4; equal offsets give length 0, while a negative
    // start or an end before the start counts as no answer.
    if (!end || *start < 0 || *end < *start) return std::nullopt;
    return AccessibilityTextRange{*start, static_cast<std::int64_t>(*end) - *start};
}

std::optional<std::int32_t> decodeAtspiIntProperty(DBusMessage* reply) {
    DBusMessageIter iter;
    if (!firstArgument(reply, iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT) return std::nullopt;
    DBusMessageIter value;
    dbus_message_iter_recurse(&iter, &value);
    return intAt(value);
}

std::optional<AccessibilityTextRange> atspiSelectedRange(std::optional<std::int32_t> selections,
                                                         std::optional<AccessibilityTextRange> selection,
                                                         std::optional<std::int32_t> caret) {
    if (!selections) return std::nullopt;
    // A reported selection that could not be decoded stays absent; the caret does not stand in for
    // it. Count 0 with the caret at 12 gives start 12, length 0.
    if (*selections > 0) return selection;
    if (!caret || *caret < 0) return std::nullopt;
    return AccessibilityTextRange{*caret, 0};
}

} // namespace scrivet
