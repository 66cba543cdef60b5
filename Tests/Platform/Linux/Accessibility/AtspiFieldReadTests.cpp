/*
 * Builds D-Bus messages in memory, without a bus, and checks what the decoders make of them. The
 * helpers append typed arguments to a method return, and the tables pair each such message with
 * the value expected from it. An empty optional means that nothing could be read: an error reply,
 * no argument or an argument of another type. The choice between selection and caret is then
 * tested on plain values, and the read itself on a null connection.
 */
#include "Platform/Linux/Accessibility/AtspiFieldRead.hpp"

#include "Platform/Linux/Accessibility/DBusHandles.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace scrivet {
namespace {

// A reply as an application sends it: a method return with the arguments `append` writes, or an error.
DBusMessageHandle reply(const std::function<void(DBusMessageIter&)>& append) {
    // The call is never sent. libdbus makes a return from the call it answers, so there has to be
    // one.
    DBusMessageHandle call(dbus_message_new_method_call("org.example.App", "/org/a11y/atspi/accessible/7",
                                                        "org.a11y.atspi.Text", "GetText"));
    // The reply takes over the call's serial, and libdbus refuses zero, which an unsent message
    // still has. Any other number would do.
    dbus_message_set_serial(call.get(), 3);
    DBusMessageHandle answer(dbus_message_new_method_return(call.get()));
    DBusMessageIter iter;
    dbus_message_iter_init_append(answer.get(), &iter);
    // The iterator writes straight into the answer, so `append` must close every container it
    // opens before it returns.
    append(iter);
    return answer;
}

// An error carries its text as a string argument. A decoder that looked at the argument alone, and
// not at the kind of message, would take "no Text here" for the field's text.
DBusMessageHandle errorReply() {
    DBusMessageHandle call(dbus_message_new_method_call("org.example.App", "/x", "org.a11y.atspi.Text", "GetText"));
    dbus_message_set_serial(call.get(), 3);
    return DBusMessageHandle(dbus_message_new_error(call.get(), DBUS_ERROR_UNKNOWN_METHOD, "no Text here"));
}

void appendInt(DBusMessageIter& iter, dbus_int32_t value) { dbus_message_iter_append_basic(&iter, DBUS_TYPE_INT32, &value); }
void appendUint(DBusMessageIter& iter, dbus_uint32_t value) { dbus_message_iter_append_basic(&iter, DBUS_TYPE_UINT32, &value); }
// libdbus wants the address of the value, which for a string is the address of the char pointer,
// not the characters.
void appendString(DBusMessageIter& iter, const char* value) { dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &value); }
// The words go in through the inner iterator, and the outer one is not used again until the
// container is closed. An empty list still gives an array of type "au", which is not the same as
// no argument.
void appendWords(DBusMessageIter& iter, std::initializer_list<dbus_uint32_t> words) {
    DBusMessageIter array;
    dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, DBUS_TYPE_UINT32_AS_STRING, &array);
    for (const dbus_uint32_t word : words) appendUint(array, word);
    dbus_message_iter_close_container(&iter, &array);
}
// `value` follows the same rule as the basic appends: the address of an int32, or of a char
// pointer. A basic type's code is also its one-letter signature.
void appendVariant(DBusMessageIter& iter, int type, const void* value) {
    const char signature[2] = {static_cast<char>(type), '\0'};
    DBusMessageIter variant;
    dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, signature, &variant);
    dbus_message_iter_append_basic(&variant, type, value);
    dbus_message_iter_close_container(&iter, &variant);
}

TEST(AtspiFieldRead, StateSetsAreReadFromTheirTwoWordsAndNothingElse) {
    struct Case {
        const char* name;
        DBusMessageHandle message;
        std::optional<std::uint64_t> states;
    };
    // The first word gives bits 0 to 31 and the second bits 32 to 63, so bit 1 of the second word
    // comes out as bit 33. A lone word leaves the upper half zero. An empty array is a set without
    // states, 0, and not an absent one.
    Case cases[] = {
        {"two words", reply([](auto& it) { appendWords(it, {1U << 12, 1U << 1}); }), (1ULL << 12) | (1ULL << 33)},
        {"one word", reply([](auto& it) { appendWords(it, {0x80000001U}); }), 0x80000001ULL},
        {"a third word is left", reply([](auto& it) { appendWords(it, {1, 2, 0xFFFFFFFFU}); }), 1ULL | (2ULL << 32)},
        {"an empty set", reply([](auto& it) { appendWords(it, {}); }), 0ULL},
        {"an array of another type", reply([](auto& it) { appendString(it, "au"); }), std::nullopt},
        {"no argument", reply([](auto&) {}), std::nullopt},
        {"an error", errorReply(), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeAtspiStateSet(c.message.get()), c.states) << c.name;
    EXPECT_EQ(decodeAtspiStateSet(nullptr), std::nullopt) << "no reply";
}

// Empty text is a value, unlike text that could not be read. Types are matched exactly: an
// unsigned 2 is refused where a signed 2 is wanted, though the number would fit.
TEST(AtspiFieldRead, TextSelectionAndCaretAreTakenOnlyInTheirOwnTypes) {
    EXPECT_EQ(decodeAtspiString(reply([](auto& it) { appendString(it, "Zoë at the café"); }).get()), "Zoë at the café");
    EXPECT_EQ(decodeAtspiString(reply([](auto& it) { appendString(it, ""); }).get()), "");
    EXPECT_EQ(decodeAtspiString(reply([](auto& it) { appendInt(it, 5); }).get()), std::nullopt);
    EXPECT_EQ(decodeAtspiString(errorReply().get()), std::nullopt);

    EXPECT_EQ(decodeAtspiInt(reply([](auto& it) { appendInt(it, 2); }).get()), 2);
    EXPECT_EQ(decodeAtspiInt(reply([](auto& it) { appendUint(it, 2); }).get()), std::nullopt);

    struct Selection {
        const char* name;
        DBusMessageHandle message;
        std::optional<AccessibilityTextRange> range;
    };
    // The reply holds a start and an end, the range a start and a length: 4 and 9 become {4, 5}, 3
    // and 3 become {3, 0}. Impossible pairs give no range and are not clamped or swapped.
    Selection selections[] = {
        {"start and end", reply([](auto& it) { appendInt(it, 4); appendInt(it, 9); }), AccessibilityTextRange{4, 5}},
        {"empty", reply([](auto& it) { appendInt(it, 3); appendInt(it, 3); }), AccessibilityTextRange{3, 0}},
        {"end before start", reply([](auto& it) { appendInt(it, 9); appendInt(it, 4); }), std::nullopt},
        {"negative start", reply([](auto& it) { appendInt(it, -1); appendInt(it, 4); }), std::nullopt},
        {"only a start", reply([](auto& it) { appendInt(it, 4); }), std::nullopt},
        {"strings", reply([](auto& it) { appendString(it, "4"); appendString(it, "9"); }), std::nullopt},
    };
    for (const Selection& c : selections) EXPECT_EQ(decodeAtspiSelection(c.message.get()), c.range) << c.name;

    const dbus_int32_t caret = 17;
    const char* text = "17";
    EXPECT_EQ(decodeAtspiIntProperty(reply([&](auto& it) { appendVariant(it, DBUS_TYPE_INT32, &caret); }).get()), 17);
    EXPECT_EQ(decodeAtspiIntProperty(reply([&](auto& it) { appendVariant(it, DBUS_TYPE_STRING, &text); }).get()),
              std::nullopt);
    EXPECT_EQ(decodeAtspiIntProperty(reply([](auto& it) { appendInt(it, 17); }).get()), std::nullopt)
        << "a property comes in a variant";
}

// As the separate read gives it: the first selection when there is one, else the caret.
TEST(AtspiFieldRead, TheSelectedRangeIsTheFirstSelectionElseTheCaret) {
    using Range = AccessibilityTextRange;
    struct Case {
        std::optional<std::int32_t> selections;
        std::optional<Range> selection;
        std::optional<std::int32_t> caret;
        std::optional<Range> range;
    };
    // The count decides first. At 0 the caret becomes a range of length 0, whatever the selection
    // says; above 0 only the selection counts. An unknown count gives nothing, even beside a
    // readable selection, and so does a caret of -1.
    const Case cases[] = {
        {0, std::nullopt, 12, Range{12, 0}},
        {0, Range{0, 0}, 12, Range{12, 0}}, // an application that answers the selection it does not have
        {1, Range{4, 5}, 9, Range{4, 5}},
        {2, Range{4, 5}, 30, Range{4, 5}},
        {1, std::nullopt, 9, std::nullopt}, // a selection that could not be read is not the caret
        {std::nullopt, Range{4, 5}, 9, std::nullopt},
        {0, std::nullopt, std::nullopt, std::nullopt},
        {0, std::nullopt, -1, std::nullopt},
    };
    // -99 only marks an absent value in the failure text.
    for (const Case& c : cases)
        EXPECT_EQ(atspiSelectedRange(c.selections, c.selection, c.caret), c.range)
            << c.selections.value_or(-99) << " selections, caret " << c.caret.value_or(-99);
}

// A null connection must be caught before libdbus is called with it, and leaves all three replies
// absent.
TEST(AtspiFieldRead, WithoutAConnectionOrAnAddressNothingIsRead) {
    const AtspiFieldReplies none = readAtspiField(nullptr, "org.example.App", "/x", true, 100);
    EXPECT_FALSE(none.states || none.text || none.selectedRange);
}

} // namespace
} // namespace scrivet
