// "--insert TEXT" over the insertion fakes on a manual clock: the result line for each way an
// insertion goes, the read-back, the waits around the paste and the clipboard put back before the end.

#include "ScrivetMac/DevModes/InsertRunner.hpp"

#include "ModeRunning.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "Support/InsertionPlatformFakes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace scrivet;
using namespace scrivet::testing;
using scrivet::testsupport::ModeRun;
using scrivet::testsupport::ModeRunner;
using namespace std::chrono_literals;

namespace {

constexpr const char* usersClipboard = "the user's clipboard";

// The fakes' desktop: each wait moves the manual clock and runs the main queue.
class FakeInsertDesktop final : public InsertDesktop {
public:
    struct Fakes {
        FakeAccessibility accessibility;
        FakePasteboard pasteboard;
        FakeKeySynthesizer keys;
        FakeWorkspace workspace;
        ManualClock clock;
        std::vector<Duration> waits;
        // The clipboard's text at each wait, as the pasting application or the user would see it.
        std::vector<std::optional<std::string>> clipboardAtWaits;
    };
    explicit FakeInsertDesktop(Fakes& fakes)
        : fakes_(fakes), inserter_(fakes.accessibility, fakes.pasteboard, fakes.keys, fakes.workspace, fakes.clock,
                                   mainQueue_) {}
    TextInserter& inserter() override { return inserter_; }
    Accessibility& accessibility() override { return fakes_.accessibility; }
    void runEvents(Duration duration) override {
        fakes_.waits.push_back(duration);
        fakes_.clock.advance(duration);
        mainQueue_.runUntilIdle();
        fakes_.clipboardAtWaits.push_back(fakes_.pasteboard.plainText());
    }

private:
    Fakes& fakes_;
    RunLoop mainQueue_;
    TextInserter inserter_;
};

struct InsertRun : ::testing::Test {
    InsertRun() {
        runner.insertDesktop = [this] { return std::make_unique<FakeInsertDesktop>(fakes); };
        fakes.workspace.setFrontmost(RunningApplication{4242, "org.example.editor", "Editor"});
        fakes.pasteboard.copyFromElsewhere(usersClipboard);
    }
    // A focused field holding `value`; a paste appends the clipboard's text to it when `lands`.
    AccessibilityElementRef focusField(std::optional<std::string> value, const char* role = "AXTextField",
                                       bool lands = true) {
        auto field = fakes.accessibility.addField({.role = role, .value = value});
        fakes.accessibility.focus(field);
        if (lands)
            fakes.keys.onPost = [this, field](char) {
                auto now = fakes.accessibility.field(field).value.value_or("");
                fakes.accessibility.setValue(field, now + fakes.pasteboard.fetch().value_or(""));
            };
        return field;
    }

    FakeInsertDesktop::Fakes fakes;
    ModeRunner runner;
};

TEST_F(InsertRun, APasteThatLandsIsReadBackAndTheClipboardIsPutBack) {
    focusField("Hello ");
    const ModeRun run = runner.run({"--insert", "dear friend, café"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "result=paste landed=true readback=Hello dear friend, café\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(fakes.keys.posted(), "v");
    // 0.4 s before the paste, 0.3 s before the read-back: the pasting application finds our text on
    // the clipboard; the user's is back within the last 0.6 s.
    EXPECT_EQ(fakes.waits, (std::vector<Duration>{400ms, 300ms, 600ms}));
    EXPECT_EQ(fakes.clipboardAtWaits,
              (std::vector<std::optional<std::string>>{usersClipboard, "dear friend, café", usersClipboard}));
}

TEST_F(InsertRun, EveryOutcomeHasItsLineAndStatus) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> focused; // the focused field's value; nothing: no focus
        const char* role;
        bool lands;
        bool trusted;
        bool keysPost;
        int status;
        std::string line;
        std::optional<std::string> clipboardAfter;
    } cases[] = {
        {"not landed", {"--insert", "dear friend"}, "Hello ", "AXTextField", false, true, true, 0,
         "result=paste landed=false readback=Hello ", usersClipboard},
        {"keys refused", {"--insert", "dear friend"}, "Hello ", "AXTextArea", true, true, false, 0,
         "result=clipboard landed=false readback=Hello ", "dear friend"},
        {"not trusted", {"--insert", "dear friend"}, "Hello ", "AXTextField", true, false, true, 0,
         "result=needs_accessibility landed=false readback=Hello ", "dear friend"},
        {"password field", {"--insert", "hunter2"}, std::nullopt, "AXSecureTextField", true, true, true, 0,
         "result=secure_input_refused landed=false readback=", "hunter2"},
        // Nothing to insert: nothing landed, even though every value holds the empty text.
        {"empty text", {"--insert", ""}, "Hello ", "AXTextField", true, true, true, 1,
         "result=failed landed=false readback=Hello ", usersClipboard},
        // The text after the flag is taken literally.
        {"flag as text", {"--insert", "--list-mics"}, "", "AXTextField", true, true, true, 0,
         "result=paste landed=true readback=--list-mics", usersClipboard},
        // The line shows 120 characters; landed is judged on the whole value.
        {"long value", {"--insert", "Zoë"}, std::string(100, 'a') + std::string("ééééééééééééééééééééééééé"),
         "AXTextArea", true, true, true, 0,
         "result=paste landed=true readback=" + std::string(100, 'a') + "éééééééééééééééééééé", usersClipboard},
    };
    for (const auto& c : cases) {
        fakes.accessibility.setTrusted(c.trusted);
        fakes.keys.canPost = c.keysPost;
        fakes.keys.onPost = nullptr;
        fakes.pasteboard.copyFromElsewhere(usersClipboard);
        if (c.role == std::string("AXSecureTextField") || c.focused)
            focusField(c.focused, c.role, c.lands);
        const ModeRun run = runner.run(c.args);
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.out, c.line + "\n") << c.name;
        EXPECT_EQ(fakes.pasteboard.plainText(), c.clipboardAfter) << c.name;
    }
}

TEST_F(InsertRun, WithoutAFocusedFieldNothingIsReadBack) {
    fakes.accessibility.setFocus({nullptr, AccessibilityError::noValue});
    const ModeRun run = runner.run({"--insert", "dear friend"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "result=paste landed=false readback=\n");
}

} // namespace
