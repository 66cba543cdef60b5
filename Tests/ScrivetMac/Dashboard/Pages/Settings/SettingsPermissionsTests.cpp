// The settings page's permissions section: each row's caption and end per status (a table), the three
// rows' texts and actions per installed settings tool and switch outcome (a table), and the section
// made for the page offscreen: a read at its making, the 1.5 s poll on the manual clock, a change the
// probe announces, each row's action ("Check again", the desktop's settings, "Allow accessibility"
// with its outcome read back), nothing left running once the widget goes, and its reference
// renderings in both schemes.

#include "ScrivetMac/Dashboard/Pages/PageWorld.hpp"
#include "SettingsFakes.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsPermissions.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsPermissionsView.hpp"
#include "ScrivetMac/Widgets/ViewTesting.hpp"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace scrivet {
namespace {

using Trailing = PermissionStatusRow::Trailing;

TEST(PermissionStatusRow, CaptionAndEndFollowTheStatus) {
    struct Case {
        bool granted, restricted;
        Trailing action;
        const char* caption;
        Trailing trailing;
    };
    const Case cases[] = {
        {true, false, Trailing::allowAccessibility, "why", Trailing::none},
        {false, false, Trailing::checkAgain, "what to do", Trailing::checkAgain},
        {false, false, Trailing::openSoundSettings, "what to do", Trailing::openSoundSettings},
        {false, true, Trailing::openSoundSettings, "Restricted by device policy", Trailing::unavailable},
        {true, true, Trailing::checkAgain, "Restricted by device policy", Trailing::unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "granted=" << c.granted << " restricted=" << c.restricted);
        const PermissionStatusRow row{"Name", "why", c.granted, c.restricted, "what to do", c.action};
        EXPECT_EQ(row.caption(), c.caption);
        EXPECT_EQ(row.trailing(), c.trailing);
    }
    EXPECT_EQ((PermissionStatusRow{"Name", "why", false, false, ""}.caption()), "why") << "no remedy: the reason stays";
    for (const auto end : {Trailing::none, Trailing::unavailable}) EXPECT_TRUE(trailingLabel(end).empty());
}

TEST(PermissionsSection, ThreeRowsInOrderWithTheirTextsAndStates) {
    const auto rows = PermissionsSection{true, false, true}.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "Microphone");
    EXPECT_EQ(rows[0].detail, "Needed to hear you");
    EXPECT_TRUE(rows[0].granted);
    EXPECT_EQ(rows[1].name, "Accessibility");
    EXPECT_EQ(rows[1].detail, "Inserts text into the app you're using and learns from your edits");
    EXPECT_FALSE(rows[1].granted);
    EXPECT_EQ(rows[1].caption(),
              "Needs an X11 session with XInput 2.2 and XTest, and the accessibility bus (at-spi2-core) running");
    EXPECT_EQ(rows[2].name, "Speech recognition");
    EXPECT_EQ(rows[2].detail, "Optional — sharpens accuracy quietly");
    EXPECT_TRUE(rows[2].granted);
    for (const auto& row : rows) EXPECT_FALSE(row.restricted) << row.name << ": no device policy on this desktop";
}

// A missing permission offers what onboarding's screens offer on this desktop: the sound settings
// where a tool shows them (else "Check again" and what to check), the accessibility switch with its
// outcome, then the accessibility settings after a refusal where a tool shows them.
TEST(PermissionsSection, EachMissingPermissionOffersTheDesktopsWayOn) {
    using Outcome = AccessibilitySwitchOutcome;
    const auto& notes = PermissionsSection::notes;
    struct Case {
        bool soundTool, accessibilityTool;
        std::optional<Outcome> outcome;
        Trailing microphone;
        std::string microphoneCaption;
        Trailing accessibility;
        std::string accessibilityCaption;
    };
    const std::string needs =
        "Needs an X11 session with XInput 2.2 and XTest, and the accessibility bus (at-spi2-core) running";
    const Case cases[] = {
        {true, true, std::nullopt, Trailing::openSoundSettings, microphoneOffNote(true, notes),
         Trailing::allowAccessibility, needs},
        {false, true, std::nullopt, Trailing::checkAgain, microphoneOffNote(false, notes), Trailing::allowAccessibility,
         needs},
        {true, true, Outcome::on, Trailing::openSoundSettings, microphoneOffNote(true, notes),
         Trailing::allowAccessibility, accessibilityNote(Outcome::on, notes)},
        {true, true, Outcome::refused, Trailing::openSoundSettings, microphoneOffNote(true, notes),
         Trailing::openAccessibilitySettings, accessibilityNote(Outcome::refused, notes)},
        {true, false, Outcome::refused, Trailing::openSoundSettings, microphoneOffNote(true, notes),
         Trailing::allowAccessibility, accessibilityNote(Outcome::refused, notes)},
        {false, true, Outcome::noService, Trailing::checkAgain, microphoneOffNote(false, notes),
         Trailing::allowAccessibility, accessibilityNote(Outcome::noService, notes)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sound tool=" << c.soundTool << " accessibility tool=" << c.accessibilityTool
                                        << " outcome=" << (c.outcome ? toRaw(*c.outcome) : "none"));
        const auto rows = PermissionsSection{false, false, false, c.soundTool, c.accessibilityTool, c.outcome}.rows();
        EXPECT_EQ(rows[0].trailing(), c.microphone);
        EXPECT_EQ(rows[0].caption(), c.microphoneCaption);
        EXPECT_EQ(rows[1].trailing(), c.accessibility);
        EXPECT_EQ(rows[1].caption(), c.accessibilityCaption);
        EXPECT_EQ(rows[2].trailing(), Trailing::checkAgain) << "speech recognition has nothing to ask";
    }
    // The notes end with the row, not a screen that moves on.
    EXPECT_EQ(accessibilityNote(Outcome::refused, notes),
              "Your desktop kept accessibility off. Turn on assistive technologies in its accessibility settings — this "
              "row turns on by itself.");
    EXPECT_EQ(trailingLabel(Trailing::openSoundSettings), "Open Sound Settings");
    EXPECT_EQ(trailingLabel(Trailing::allowAccessibility), "Allow accessibility");
    EXPECT_EQ(trailingLabel(Trailing::openAccessibilitySettings), "Open Accessibility Settings");
    // A granted row offers nothing, whatever the tools.
    EXPECT_EQ((PermissionsSection{true, true, true, true, true, Outcome::refused}.rows()[1].trailing()), Trailing::none);
}

class PermissionsSectionViewTest : public ::testing::Test, protected testsupport::PageWorld {
protected:
    PermissionsSectionViewTest() : pageInputs(inputs(router)) {}

    QWidget* make() {
        section.reset(makePermissionsSection(pageInputs, nullptr));
        section->resize(560, section->sizeHint().height());
        return section.get();
    }
    std::string caption(const char* row) {
        return test::namedChild<QWidget>(*section, row)->findChild<QLabel*>(QStringLiteral("caption"))->text().toStdString();
    }
    // The row's action button, when shown.
    QAbstractButton* action(const char* row) {
        auto* button = test::namedChild<QWidget>(*section, row)->findChild<QAbstractButton*>(QStringLiteral("action"));
        return button->isVisibleTo(section.get()) ? button : nullptr;
    }
    std::string actionLabel(const char* row) {
        auto* button = action(row);
        return button ? button->text().toStdString() : "";
    }
    void advance(Duration by) {
        clock.advance(by);
        mainQueue->runUntilIdle();
    }

    DashboardPageInputs pageInputs;
    std::unique_ptr<QWidget> section;
};

TEST_F(PermissionsSectionViewTest, ReadsAsMadeAndAgainEveryPollAndOnAChangeUntilTheWidgetGoes) {
    permissions.soundSettings = false;
    make();
    EXPECT_EQ(permissions.resamples, 1) << "a fresh read asked as the section is made";
    EXPECT_EQ(caption("microphone"), "Needed to hear you");
    EXPECT_EQ(action("microphone"), nullptr);

    advance(std::chrono::milliseconds(1499));
    EXPECT_EQ(permissions.resamples, 1);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(permissions.resamples, 2);

    permissions.answer(false, true, true);
    EXPECT_EQ(caption("microphone"), microphoneOffNote(false, PermissionsSection::notes));
    EXPECT_EQ(actionLabel("microphone"), "Check again") << "no sound settings tool: the note says what to check";
    action("microphone")->click();
    EXPECT_EQ(permissions.resamples, 3);
    EXPECT_TRUE(permissions.opened.empty());

    section.reset();
    EXPECT_TRUE(permissions.observers.empty());
    advance(std::chrono::seconds(10));
    EXPECT_EQ(permissions.resamples, 3) << "no poll once the widget is gone";
}

TEST_F(PermissionsSectionViewTest, TheMicrophoneOpensTheDesktopsSoundSettingsWhereAToolShowsThem) {
    permissions.microphone = false;
    make();
    EXPECT_EQ(caption("microphone"), microphoneOffNote(true, PermissionsSection::notes));
    ASSERT_EQ(actionLabel("microphone"), "Open Sound Settings");
    action("microphone")->click();
    EXPECT_EQ(permissions.opened, std::vector<DesktopSettingsPage>{DesktopSettingsPage::sound});
    permissions.answer(true, true, true);
    EXPECT_EQ(action("microphone"), nullptr) << "granted: nothing to press";
    EXPECT_EQ(caption("microphone"), "Needed to hear you");
}

// "Allow accessibility" turns the switch on; its outcome, answered off the main thread, shows in the
// row and the permissions are read again; after a refusal the row offers the desktop's settings.
TEST_F(PermissionsSectionViewTest, AllowAccessibilityShowsTheSwitchReadBackThenOffersTheSettings) {
    permissions.accessibility = false;
    make();
    ASSERT_EQ(actionLabel("accessibility"), "Allow accessibility");
    for (const auto outcome : {AccessibilitySwitchOutcome::noService, AccessibilitySwitchOutcome::on}) {
        action("accessibility")->click();
        ASSERT_TRUE(permissions.pendingSwitch) << "the switch was not turned on";
        const int before = permissions.resamples;
        const std::string shown = caption("accessibility");
        std::exchange(permissions.pendingSwitch, nullptr)(outcome);
        EXPECT_EQ(caption("accessibility"), shown) << "the outcome shows on the main queue, not on the switch's";
        mainQueue->runUntilIdle();
        EXPECT_EQ(caption("accessibility"), accessibilityNote(outcome, PermissionsSection::notes));
        EXPECT_EQ(actionLabel("accessibility"), "Allow accessibility") << toRaw(outcome) << ": pressing again tries again";
        EXPECT_EQ(permissions.resamples, before + 1) << "the trust is read again after the switch";
    }
    action("accessibility")->click();
    std::exchange(permissions.pendingSwitch, nullptr)(AccessibilitySwitchOutcome::refused);
    mainQueue->runUntilIdle();
    EXPECT_EQ(caption("accessibility"), accessibilityNote(AccessibilitySwitchOutcome::refused, PermissionsSection::notes));
    ASSERT_EQ(actionLabel("accessibility"), "Open Accessibility Settings");
    action("accessibility")->click();
    EXPECT_EQ(permissions.opened, std::vector<DesktopSettingsPage>{DesktopSettingsPage::accessibility});
    EXPECT_FALSE(permissions.pendingSwitch);

    // The trust arrives: the row is granted whatever the note said.
    permissions.answer(true, true, true);
    EXPECT_EQ(action("accessibility"), nullptr);
    EXPECT_EQ(caption("accessibility"), "Inserts text into the app you're using and learns from your edits");
}

// An outcome that arrives after the section went does nothing: no read, no drawing into a dead widget.
TEST_F(PermissionsSectionViewTest, AnOutcomeAfterTheSectionWentIsDropped) {
    permissions.accessibility = false;
    make();
    action("accessibility")->click();
    auto answer = std::exchange(permissions.pendingSwitch, nullptr);
    ASSERT_TRUE(answer);
    section.reset();
    const int before = permissions.resamples;
    answer(AccessibilitySwitchOutcome::on);
    mainQueue->runUntilIdle();
    EXPECT_EQ(permissions.resamples, before);
}

TEST_F(PermissionsSectionViewTest, ReferenceRenderings) {
    for (const bool allGranted : {true, false}) {
        for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
            appearance.scheme = scheme;
            permissions.microphone = true;
            permissions.accessibility = allGranted;
            permissions.speechRecognition = true;
            make();
            const std::string name = std::string("settings-permissions-") + (allGranted ? "granted" : "one-missing");
            EXPECT_TRUE(settingstest::matchesSectionReference(*section, scheme, name)) << name;
        }
    }
    // The microphone missing with a sound settings tool, the accessibility switch refused, the speech
    // model not installed: each row with its action.
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        appearance.scheme = scheme;
        permissions.microphone = false;
        permissions.accessibility = false;
        permissions.speechRecognition = false;
        make();
        action("accessibility")->click();
        std::exchange(permissions.pendingSwitch, nullptr)(AccessibilitySwitchOutcome::refused);
        mainQueue->runUntilIdle();
        EXPECT_TRUE(settingstest::matchesSectionReference(*section, scheme, "settings-permissions-actions"));
    }
}

} // namespace
} // namespace scrivet
