/*
 * Checks what the reader gathers about the place text will go to: the frontmost application, the
 * focused element's facets and a window title. Fakes stand in for the accessibility and workspace
 * services, and each test arranges them before calling read(). Expected values come from
 * DestinationContext::classify, so most tests pin which inputs the reader hands over and not how
 * they are classified.
 */
#include "ScrivetMac/Insertion/DestinationContextReader.hpp"

#include "Support/InsertionPlatformFakes.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using testing::FakeAccessibility;
using testing::FakeWorkspace;

// The reader is built from the two fakes, so it has to be declared after them. The constructor's
// body runs once all members exist and makes the mail application frontmost, which tests may then
// override.
class DestinationContextReaderTest : public ::testing::Test {
protected:
    DestinationContextReaderTest() { workspace.setFrontmost(mail); }

    const RunningApplication mail{31, "org.example.Mail", "Mail"};
    FakeAccessibility accessibility;
    FakeWorkspace workspace;
    DestinationContextReader reader{accessibility, workspace};
};

// Trust is granted again before the application is taken away, so the second result can be put
// down to the missing application alone.
TEST_F(DestinationContextReaderTest, NothingWithoutTrustOrAFrontmostApplication) {
    accessibility.setTrusted(false);
    EXPECT_EQ(reader.read(), std::nullopt) << "not a context of kind unknown";
    accessibility.setTrusted(true);
    workspace.setFrontmost(std::nullopt);
    EXPECT_EQ(reader.read(), std::nullopt);
}

TEST_F(DestinationContextReaderTest, FacetsOfTheFocusedFieldAreClassified) {
    const auto window = accessibility.addField({.title = "Inbox — Draft"});
    accessibility.focus(accessibility.addField(
        {.role = "AXTextArea", .subrole = "AXContentEditable", .value = "Hello Ann,", .window = window}));
    EXPECT_EQ(reader.read(), DestinationContext::classify("org.example.Mail", "Mail", "AXTextArea", "AXContentEditable",
                                                          "Hello Ann,", "Inbox — Draft"));
}

// The text goes to classify as an empty string, and so does the title, as there is no window here.
// The last check is stricter than the one on the sample: no read of the value was recorded, so the
// password is not even fetched.
TEST_F(DestinationContextReaderTest, PasswordFieldIsClassifiedWithoutItsText) {
    accessibility.focus(accessibility.addField({.role = "AXSecureTextField", .value = "hunter2"}));
    const auto context = reader.read();
    ASSERT_TRUE(context);
    EXPECT_EQ(*context, DestinationContext::classify("org.example.Mail", "Mail", "AXSecureTextField", std::nullopt, "", ""));
    EXPECT_EQ(context->sample.find("hunter2"), std::string::npos);
    EXPECT_FALSE(accessibility.timeoutOf("value"));
}

// An element with no window and one whose window has no title both end at "Compose", the title of
// the window set for the application's pid.
TEST_F(DestinationContextReaderTest, WindowTitleFallsBackToTheApplicationsFocusedWindow) {
    struct Case {
        const char* name;
        bool withWindow;
        std::optional<std::string> elementWindowTitle;
    };
    for (const Case& c : {Case{"no window", false, std::nullopt}, Case{"untitled window", true, std::nullopt}}) {
        // A fake of its own for each case keeps the focus and windows of the previous one out; the
        // shared workspace still names the mail application.
        FakeAccessibility fresh;
        DestinationContextReader subject(fresh, workspace);
        AccessibilityElementRef window = c.withWindow ? fresh.addField({.title = c.elementWindowTitle}) : nullptr;
        fresh.focus(fresh.addField({.role = "AXTextField", .value = "", .window = window}));
        fresh.setFocusedWindow(mail.pid, fresh.addField({.title = "Compose"}));
        EXPECT_EQ(subject.read(), DestinationContext::classify("org.example.Mail", "Mail", "AXTextField", std::nullopt, "",
                                                               "Compose"))
            << c.name;
    }
}

// The pid stays 31, so the window set for it is still found. The missing identifier and name
// become empty strings and don't make the whole context absent, and with no element there is no
// role to ask for.
TEST_F(DestinationContextReaderTest, WithoutAFocusedElementTheApplicationAndWindowRemain) {
    accessibility.setFocusedWindow(mail.pid, accessibility.addField({.title = "Compose"}));
    workspace.setFrontmost(RunningApplication{31, std::nullopt, std::nullopt});
    const auto context = reader.read();
    EXPECT_EQ(context, DestinationContext::classify("", "", "", std::nullopt, "", "Compose"));
    EXPECT_FALSE(accessibility.timeoutOf("role"));
}

TEST_F(DestinationContextReaderTest, EveryReadIsBounded) {
    accessibility.focus(accessibility.addField({.role = "AXTextField", .value = "x"}));
    reader.read();
    const auto calls = accessibility.calls();
    // Without a recorded call the loop below would check nothing and pass.
    ASSERT_FALSE(calls.empty());
    for (const auto& call : calls) EXPECT_EQ(call.timeout, Accessibility::defaultTimeout) << call.what;
}

} // namespace
} // namespace scrivet
