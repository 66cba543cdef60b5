#pragma once
// The focused field's reads in one exchange: an element's state set, whole text, first selection and
// caret asked for together, so that its application answers them in one turn instead of one round
// trip each; and the decoding of its answers, which come from another process: every type is checked.
// libdbus's header stays in this module's sources.

#include "Platform/Accessibility/Accessibility.hpp"

#include <cstdint>
#include <optional>
#include <string>

struct DBusConnection;
struct DBusMessage;

namespace scrivet {

// What the element's application answered; a piece it did not answer, or answered otherwise than
// asked, is absent.
struct AtspiFieldReplies {
    std::optional<std::uint64_t> states; // the state set: AtspiStateType n at bit n
    std::optional<std::string> text;
    std::optional<AccessibilityTextRange> selectedRange; // the first selection, else the caret
};

// Asks the element at `path` of the application `busName` over `connection` for its state set and,
// when `withText`, its whole text, its first selection and its caret. Every request is sent before
// any answer is awaited; each waits at most `timeoutMs`. Runs on the thread that owns the connection.
AtspiFieldReplies readAtspiField(DBusConnection* connection, const std::string& busName, const std::string& path,
                                 bool withText, int timeoutMs);

// The decoders of the answers (absent for an error, a missing reply or another type than asked):
// GetState's array of 32-bit words; GetText's string; GetNSelections' count; GetSelection's start
// and end offsets; a property Get's variant holding an int (CaretOffset).
std::optional<std::uint64_t> decodeAtspiStateSet(DBusMessage* reply);
std::optional<std::string> decodeAtspiString(DBusMessage* reply);
std::optional<std::int32_t> decodeAtspiInt(DBusMessage* reply);
std::optional<AccessibilityTextRange> decodeAtspiSelection(DBusMessage* reply);
std::optional<std::int32_t> decodeAtspiIntProperty(DBusMessage* reply);

// The selected range from the answers: the first selection when the count says there is one, else
// the caret with no length; absent when what decides it is absent or negative.
std::optional<AccessibilityTextRange> atspiSelectedRange(std::optional<std::int32_t> selections,
                                                         std::optional<AccessibilityTextRange> selection,
                                                         std::optional<std::int32_t> caret);

} // namespace scrivet
