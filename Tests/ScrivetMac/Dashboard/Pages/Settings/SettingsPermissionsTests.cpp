// The settings page's permissions section: each row's caption and end per status (a table), the three
// rows' texts, and the section made for the page offscreen: a read at its making, the 1.5 s poll on
// the manual clock, a change the probe announces, "Check again", nothing left running once the widget
// goes, and its reference renderings in both schemes.

#include "ScrivetMac/Dashboard/Pages/PageWorld.hpp"
#include "SettingsFakes.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsPermissions.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsPermissionsView.hpp"
#include "ScrivetMac/Widgets/ViewTesting.hpp"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

#include <gtest/gtest.h>

#include <memory>

namespace scrivet {
namespace {

using Trailing = PermissionStatusRow::Trailing;

TEST(PermissionStatusRow, CaptionAndEndFollowTheStatus) {
    struct Case {
        bool granted, restricted;
        const char* caption;
        Trailing trailing;
    };
    const Case cases[] = {
        {true, false, "why", Trailing::none},
        {false, false, "what to do", Trailing::checkAgain},
        {false, true, "Restricted by device policy", Trailing::unavailable},
        {true, true, "Restricted by device policy", Trailing::unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "granted=" << c.granted << " restricted=" << c.restricted);
        const PermissionStatusRow row{"Name", "why", c.granted, c.restricted, "what to do"};
        EXPECT_EQ(row.caption(), c.caption);
        EXPECT_EQ(row.trailing(), c.trailing);
    }
    EXPECT_EQ((PermissionStatusRow{"Name", "why", false, false, ""}.caption()), "why") << "no remedy: the reason stays";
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
    EXPECT_EQ(rows[1].caption(), rows[1].remedy) << "a missing trust says what to do, as there is no pane to open";
    EXPECT_EQ(rows[2].name, "Speech recognition");
    EXPECT_EQ(rows[2].detail, "Optional — sharpens accuracy quietly");
    EXPECT_TRUE(rows[2].granted);
    for (const auto& row : rows) EXPECT_FALSE(row.restricted) << row.name << ": no device policy on this desktop";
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
    bool checkAgainShown(const char* row) {
        auto* button = test::namedChild<QWidget>(*section, row)->findChild<QAbstractButton*>(QStringLiteral("checkAgain"));
        return button->isVisibleTo(section.get());
    }
    void advance(Duration by) {
        clock.advance(by);
        mainQueue->runUntilIdle();
    }

    DashboardPageInputs pageInputs;
    std::unique_ptr<QWidget> section;
};

TEST_F(PermissionsSectionViewTest, ReadsAsMadeAndAgainEveryPollAndOnAChangeUntilTheWidgetGoes) {
    make();
    EXPECT_EQ(permissions.resamples, 1) << "a fresh read asked as the section is made";
    EXPECT_EQ(caption("microphone"), "Needed to hear you");
    EXPECT_FALSE(checkAgainShown("microphone"));

    advance(std::chrono::milliseconds(1499));
    EXPECT_EQ(permissions.resamples, 1);
    advance(std::chrono::milliseconds(1));
    EXPECT_EQ(permissions.resamples, 2);

    permissions.answer(false, true, true);
    EXPECT_EQ(caption("microphone"), PermissionsSection{}.rows()[0].remedy);
    EXPECT_TRUE(checkAgainShown("microphone"));
    test::namedChild<QWidget>(*section, "microphone")->findChild<QAbstractButton*>(QStringLiteral("checkAgain"))->click();
    EXPECT_EQ(permissions.resamples, 3);

    section.reset();
    EXPECT_TRUE(permissions.observers.empty());
    advance(std::chrono::seconds(10));
    EXPECT_EQ(permissions.resamples, 3) << "no poll once the widget is gone";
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
}

} // namespace
} // namespace scrivet
