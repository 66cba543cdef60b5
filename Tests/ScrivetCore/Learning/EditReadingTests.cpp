/*
 * Covers two decisions made while watching a text field after an insertion: how long to keep
 * watching, and what a newly read value says about the inserted text. The deadline is plain
 * arithmetic on times passed in, so no clock is involved. A reading compares the field's value
 * with the inserted text and with the previous value, if there is one.
 */
#include "ScrivetCore/Learning/EditReading.hpp"

#include <gtest/gtest.h>

#include <string>

namespace scrivet {
namespace {

// An edit moves the deadline to 15 after itself, but not below the current deadline or above 180
// from the start. At 25 that gives 40; at 10 it would give 25, so 30 stays; at 170 the sum of 185
// is cut to 180.
TEST(EditObservationDeadlineTest, EditsExtendTheWindowUpToItsCap) {
    struct Case {
        double now;
        double deadline;
    };
    for (const auto& c : std::vector<Case>{{25, 40}, {10, 30}, {170, 180}, {179, 180}, {180, 180}, {200, 180}})
        EXPECT_DOUBLE_EQ(EditObservationDeadline::afterEdit(0, 30, c.now, 15, 180), c.deadline) << c.now;
    // The window never shrinks, and the cap counts from the start.
    EXPECT_DOUBLE_EQ(EditObservationDeadline::afterEdit(100, 170, 120, 15, 180), 170);
    // 275 + 15 is 290, but a start of 100 puts the cap at 280.
    EXPECT_DOUBLE_EQ(EditObservationDeadline::afterEdit(100, 270, 275, 15, 180), 280);
}

TEST(EditObservationDeadlineTest, EditsEveryTenSecondsEndExactlyAtTheCap) {
    double deadline = 30;
    // Each edit falls inside the window left by the one before: 20 gives 35, 30 gives 45, and so
    // on until 170 gives 180, where the loop ends.
    for (double now = 10; now < deadline; now += 10) deadline = EditObservationDeadline::afterEdit(0, deadline, now, 15, 180);
    EXPECT_DOUBLE_EQ(deadline, 180);
}

TEST(EditReadingTest, ClassifiesAnchoredLandedAndChanged) {
    const std::string inserted = " Deploy the Kubernetes cluster today ";
    struct Case {
        const char* name;
        std::string value;
        std::optional<std::string_view> last;
        EditReading reading;
    };
    const std::string untouched = "Notes: Deploy the Kubernetes cluster today";
    // The flags are anchored, landed and changed, in that order. Without a previous value nothing
    // counts as changed, even when the text is missing.
    const std::vector<Case> cases = {
        {"pasted text at the end", untouched, std::nullopt, {true, true, false}},
        {"same value again", untouched, untouched, {true, true, false}},
        {"one word corrected", "Notes: Deploy the Kubernetes clusters today", untouched, {true, false, true}},
        {"before the paste arrived", "Notes:", std::nullopt, {false, false, false}},
        {"cleared", "", untouched, {false, false, true}},
        {"typing after the text stays anchored", untouched + " and then lunch", untouched, {true, false, true}},
        {"a long tail pushes the text out", untouched + std::string(60, 'x') + " new words here and there", untouched,
         {false, false, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(EditReading::classify(c.value, inserted, c.last), c.reading) << c.name;
    EXPECT_FALSE(EditReading::classify("   ", "   ", std::nullopt).landed);
}

} // namespace
} // namespace scrivet
