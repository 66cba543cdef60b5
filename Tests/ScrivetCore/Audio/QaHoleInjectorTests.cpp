// Test holes: the request text, its arming at a cut-over (once per text and process, before its
// deadline) and the zeroing of the samples that fall into the hole.
//
// The used-text set lives for the process, so every test uses texts of its own.

#include "ScrivetCore/Audio/QaHoleInjector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace scrivet {
namespace {

// Fixed clock value in milliseconds. The literal deadlines from 1767225700000 on lie 100 seconds
// after it, so those requests are still live when a test arms them.
constexpr std::int64_t now = 1'767'225'600'000; // 2026-01-01 00:00:00 UTC
// Largest hole end in milliseconds whose sample index fits 64 bits, at 16 samples a millisecond.
// Multiplied back by 16 it gives the 64-bit maximum less 15.
constexpr std::int64_t maxEndMillis = std::numeric_limits<std::int64_t>::max() / 16;

// An injector reading `value` and the clock `clock` each time it arms.
struct Injector {
    std::string value;
    std::int64_t clock = now;
    // Both callbacks capture this, so a copied or moved Injector would still read the old object's
    // text and clock. Tests change the two fields between armings to steer the next one.
    QaHoleInjector injector{[this] { return value; }, [this] { return clock; }};

    // Arms with `text` and answers whether a hole was armed.
    bool arm(std::string text) {
        value = std::move(text);
        injector.armAtCutover();
        return injector.isArmed();
    }
};

// Builds the text without blanks: an absolute deadline, then the hole's offset and length, all in
// milliseconds. Tests vary the deadline to get a text the process has not used yet.
std::string request(std::int64_t deadline, std::int64_t offset, std::int64_t length) {
    return std::to_string(deadline) + "," + std::to_string(offset) + "," + std::to_string(length);
}

// Each row that could arm carries a deadline of its own. With a repeated one, the row would be
// refused as already used and its real reason would go untested.
TEST(QaHoleInjector, ArmsOnlyAWellFormedLiveRequestWhoseHoleFits) {
    struct Case {
        const char* name;
        std::string text;
        // Sample indexes with the end exclusive: 500 ms and 200 ms give 500 × 16 = 8000 and (500 +
        // 200) × 16 = 11200.
        std::int64_t start, end; // −1, −1: nothing armed
    };
    const Case cases[] = {
        {"no value", "", -1, -1},
        {"only blanks and line breaks", " \t\r\n ", -1, -1},
        {"blanks around, 500/200", " \n 1767225700000,500,200 \r\n", 8000, 11200},
        {"offset 0, length 1", "1767225700001,0,1", 0, 16},
        {"explicit plus signs", "+1767225700002,+500,+200", 8000, 11200},
        {"two numbers", "1767225700003,500", -1, -1},
        {"four numbers", "1767225700004,500,200,1", -1, -1},
        {"a letter for a digit", "1767225700005,5O0,200", -1, -1},
        {"a blank after a comma", "1767225700006, 500,200", -1, -1},
        {"a blank inside a number", "1767225700007,50 0,200", -1, -1},
        {"two signs", "1767225700008,+-500,200", -1, -1},
        {"a sign without digits", "1767225700009,+,200", -1, -1},
        {"two leading commas", ",,1767225700010,500,200", 8000, 11200},
        {"a doubled and a trailing comma", "1767225700011,,500,200,", 8000, 11200},
        {"length 0", "1767225700012,500,0", -1, -1},
        {"negative length", "1767225700013,500,-1", -1, -1},
        {"negative offset", "1767225700014,-1,200", -1, -1},
        {"deadline now", request(now, 500, 200), -1, -1},
        {"deadline a millisecond ahead", request(now + 1, 501, 200), 8016, 11216},
        {"deadline in the past", request(now - 60'000, 500, 200), -1, -1},
        {"a number beyond 64 bits", "1767225700015,9223372036854775808,1", -1, -1},
        {"end exactly at the 64-bit limit", request(now + 2, maxEndMillis - 1, 1), (maxEndMillis - 1) * 16,
         maxEndMillis * 16},
        {"end one millisecond beyond it", request(now + 3, maxEndMillis - 1, 2), -1, -1},
        {"offset at the limit", request(now + 4, maxEndMillis, 1), -1, -1},
        {"largest offset and length", request(now + 5, std::numeric_limits<std::int64_t>::max(),
                                              std::numeric_limits<std::int64_t>::max()), -1, -1},
    };
    // A fresh injector for each row keeps a hole armed by one row from showing up in the next; the
    // used texts are still shared.
    for (const auto& c : cases) {
        Injector i;
        i.arm(c.text);
        EXPECT_EQ(i.injector.startSample(), c.start) << c.name;
        EXPECT_EQ(i.injector.endSample(), c.end) << c.name;
        EXPECT_EQ(i.injector.injectedSamples(), 0) << c.name;
    }
}

// Parsing checks the form alone. Negative numbers and a zero length pass here and are refused at
// arming, as the table above shows. Empty fields between commas are skipped, so what counts is
// that exactly three numbers remain.
TEST(QaHoleInjector, ParsesThreeIntegersBetweenCommas) {
    using Request = QaHoleInjector::Request;
    EXPECT_EQ(QaHoleInjector::parse("\n 5,-6,+7 \t"), (Request{5, -6, 7}));
    EXPECT_EQ(QaHoleInjector::parse(",1,,2,,3,,"), (Request{1, 2, 3}));
    EXPECT_EQ(QaHoleInjector::parse("-9223372036854775808,9223372036854775807,0"),
              (Request{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 0}));
    // The refused texts include a number one below the 64-bit minimum and one whose first digit is
    // a full-width character rather than an ASCII digit.
    for (const char* text : {"", ",,,", "1,2", "1,2,3,4", "1,2,3x", "1,2,0x3", "1;2;3", "1,2,-", "1,2,3 4",
                             "1,2,-9223372036854775809", "１,2,3"})
        EXPECT_EQ(QaHoleInjector::parse(text), std::nullopt) << text;
}

TEST(QaHoleInjector, UsesEachTextOncePerProcessWhetherOrNotItArmed) {
    Injector first;
    const auto text = request(now + 10'000, 500, 200);
    // The surrounding blanks are trimmed before the text is remembered, which is why the bare text
    // counts as used further down.
    EXPECT_TRUE(first.arm(" " + text + "\n"));

    // The same text at the next cut-over, even in another injector and trimmed differently, arms nothing
    // and clears what the previous arming left.
    std::vector<float> frame(16000, 0.5f);
    // The one-second frame of 16000 samples contains the whole hole, so all 200 × 16 = 3200
    // samples are zeroed in one call.
    EXPECT_EQ(first.injector.inject(frame, 0), 3200);
    EXPECT_FALSE(first.arm(text));
    // A refused arming also resets the counter, which stood at 3200.
    EXPECT_EQ(first.injector.injectedSamples(), 0);
    EXPECT_EQ(first.injector.inject(frame, 0), 0);
    Injector second;
    EXPECT_FALSE(second.arm(text + "\t"));
    // A changed deadline is a new text.
    EXPECT_TRUE(second.arm(request(now + 10'001, 500, 200)));

    // An expired request is used up too: it does not arm once the clock goes back before its deadline.
    Injector late;
    late.clock = now + 20'000;
    const auto expired = request(now + 15'000, 0, 100);
    EXPECT_FALSE(late.arm(expired));
    // With the clock back at its start the deadline is 15 seconds ahead again, so the record of
    // used texts is the one thing left that can refuse it.
    late.clock = now;
    EXPECT_FALSE(late.arm(expired));
    // A new text still arms in the same injector.
    EXPECT_TRUE(late.arm(request(now + 15'001, 0, 100)));
}

// The same 20000 samples are fed in frames of one sample up to a single frame holding them all.
// The result must not depend on where frame borders cut the hole.
TEST(QaHoleInjector, HoleOf500By200ZeroesItsSamplesAcrossAnyFrameSplit) {
    for (const std::int64_t frameLength : {1, 320, 1024, 3200, 16000, 20000}) {
        Injector i;
        // Adding the frame length to the deadline makes a new text for each round; otherwise the
        // second round would not arm.
        ASSERT_TRUE(i.arm(request(now + 30'000 + frameLength, 500, 200)));
        std::vector<float> samples(20000);
        // Values start at 0.25, so no sample is zero beforehand and a zero afterwards marks the
        // hole.
        for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = 0.25f + static_cast<float>(k % 7) * 0.1f;
        std::int64_t zeroed = 0;
        for (std::int64_t p = 0; p < 20000; p += frameLength) {
            // The last frame may be shorter: frames of 1024 leave 20000 − 19 × 1024 = 544 samples.
            const auto n = std::min<std::int64_t>(frameLength, 20000 - p);
            zeroed += i.injector.inject(std::span(samples).subspan(static_cast<std::size_t>(p), static_cast<std::size_t>(n)), p);
        }
        EXPECT_EQ(zeroed, 3200) << frameLength;
        EXPECT_EQ(i.injector.injectedSamples(), 3200) << frameLength;
        EXPECT_EQ(i.injector.injectedMillis(), 200) << frameLength;
        for (std::size_t k = 0; k < samples.size(); ++k) {
            const bool inHole = k >= 8000 && k <= 11199;
            ASSERT_EQ(samples[k] == 0.0f, inHole) << "sample " << k << ", frames of " << frameLength;
        }
    }
}

TEST(QaHoleInjector, ZeroesOnlyTheFramesShareOfTheHole) {
    Injector i;
    ASSERT_TRUE(i.arm(request(now + 40'000, 500, 200))); // samples 8,000 to 11,199
    struct Case {
        const char* name;
        std::int64_t position, length;
        std::int64_t from, to; // zeroed indexes within the frame
    };
    // Expected indexes are the hole's borders minus the frame position, cut to the frame. At
    // position 7001 the hole's first sample is index 8000 − 7001 = 999; at 11000 its end is index
    // 11200 − 11000 = 200.
    const Case cases[] = {
        {"ends right before the hole", 7000, 1000, 0, 0},
        {"ends on its first sample", 7001, 1000, 999, 1000},
        {"starts inside, ends after", 11000, 1000, 0, 200},
        {"starts on its last sample", 11199, 10, 0, 1},
        {"starts right after it", 11200, 10, 0, 0},
        {"inside it", 9000, 100, 0, 100},
        {"empty frame inside it", 9000, 0, 0, 0},
    };
    std::int64_t total = 0;
    for (const auto& c : cases) {
        std::vector<float> frame(static_cast<std::size_t>(c.length), 1.0f);
        EXPECT_EQ(i.injector.inject(frame, c.position), c.to - c.from) << c.name;
        total += c.to - c.from;
        for (std::int64_t k = 0; k < c.length; ++k)
            EXPECT_EQ(frame[static_cast<std::size_t>(k)], k >= c.from && k < c.to ? 0.0f : 1.0f) << c.name << " at " << k;
    }
    // The counter adds up what each call zeroed, not distinct samples: 11,199 lies in two of these
    // frames and counts twice, giving 302 in total.
    EXPECT_EQ(i.injector.injectedSamples(), total);

    Injector idle;
    std::vector<float> frame(16000, 1.0f);
    EXPECT_EQ(idle.injector.inject(frame, 0), 0);
    EXPECT_TRUE(std::ranges::all_of(frame, [](float s) { return s == 1.0f; }));
}

// For all three frames, position plus length would pass the 64-bit maximum, so the overlap has to
// be found without forming that sum.
TEST(QaHoleInjector, AHoleAtTheEndOfTheSampleRangeIsReachedWithoutOverflow) {
    Injector i;
    ASSERT_TRUE(i.arm(request(now + 50'000, maxEndMillis - 1, 1)));
    const auto end = i.injector.endSample();
    ASSERT_EQ(end, std::numeric_limits<std::int64_t>::max() - 15);
    std::vector<float> frame(100, 1.0f);
    // The hole is the 16 samples before end. Starting 10 before end leaves 10 of them; starting 16
    // before it covers them all, hence 26 counted together.
    EXPECT_EQ(i.injector.inject(frame, end - 10), 10);
    EXPECT_EQ(i.injector.inject(frame, std::numeric_limits<std::int64_t>::max() - 5), 0);
    EXPECT_EQ(i.injector.inject(frame, end - 16), 16);
    EXPECT_EQ(i.injector.injectedSamples(), 26);
}

} // namespace
} // namespace scrivet
