// The pure part of a capture stop: the settled outcome, the quiet-take gain and the returned data.

#include "ScrivetCore/Audio/AudioGate.hpp"
#include "ScrivetCore/Audio/CaptureStop.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace scrivet {
namespace {

// Each row settles one stop twice over: what the caller wants done with the take, then how the
// take ended. A kept take one sample under its minimum turns into tooShort, while a take exactly
// at the minimum keeps its outcome, as does a discarded one whatever its length.
TEST(CaptureStop, ATakeKeptBelowItsMinimumIsTooShort) {
    using CaptureStop::Discard;
    using CaptureStop::Keep;
    struct Case {
        CaptureStop::Disposition disposition;
        CaptureTakeOutcome outcome;
        std::size_t samples;
        CaptureTakeOutcome expected;
    };
    // A minimum of -5 has to act like no minimum. Compared as an unsigned count it would become a
    // huge number, and the empty take in that row would turn into tooShort.
    const Case cases[] = {
        {Keep{6400}, CaptureTakeOutcome::completed, 6399, CaptureTakeOutcome::tooShort},
        {Keep{6400}, CaptureTakeOutcome::completed, 6400, CaptureTakeOutcome::completed},
        {Keep{0}, CaptureTakeOutcome::terminated, 0, CaptureTakeOutcome::terminated},
        {Keep{0}, CaptureTakeOutcome::superseded, 0, CaptureTakeOutcome::superseded},
        {Keep{-5}, CaptureTakeOutcome::completed, 0, CaptureTakeOutcome::completed},
        {Discard{}, CaptureTakeOutcome::cancelled, 10, CaptureTakeOutcome::cancelled},
        {Discard{}, CaptureTakeOutcome::startFailed, 0, CaptureTakeOutcome::startFailed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CaptureStop::settledOutcome(c.disposition, c.outcome, c.samples), c.expected)
            << c.samples << " samples, outcome " << toRaw(c.outcome);

    // The controller's stop after 6,399 samples: too short, and still handed its 12,842 bytes.
    const std::vector<float> take(6399, 0.1f);
    EXPECT_EQ(CaptureStop::settledOutcome(CaptureStop::Keep{CaptureStop::controllerMinimumSamples}, CaptureTakeOutcome::completed,
                                          take.size()),
              CaptureTakeOutcome::tooShort);
    // Two bytes per sample after a 44-byte header: 6,399 × 2 + 44 = 12,842.
    EXPECT_EQ(CaptureStop::canonicalWAV(take).size(), 12'842u);
}

TEST(CaptureStop, QuietTakesAreWrittenWithTheirGainAndLogged) {
    struct Case {
        float peak;
        float gain;
    };
    // The expected gains fit 0.3 / peak with a ceiling of 4: 0.3 / 0.25 = 1.2, 0.3 / 0.1 = 3, and
    // 0.3 / 0.02 = 15 is cut to 4. The peak of 0.01 is left at gain 1.
    for (const auto& c : {Case{0.01f, 1.0f}, Case{0.02f, 4.0f}, Case{0.1f, 3.0f}, Case{0.25f, 1.2f}, Case{0.3f, 1.0f}}) {
        SCOPED_TRACE(c.peak);
        std::vector<float> take(16000, 0.0f);
        // A single negative sample carries the peak, so the gain has to be found from magnitudes.
        take[100] = -c.peak;
        EXPECT_FLOAT_EQ(CaptureStop::quietTakeGain(take), c.gain);
        const auto decoded = AudioGate::decodePCM16(CaptureStop::canonicalWAV(take));
        ASSERT_EQ(decoded.size(), take.size());
        // One 16-bit step of tolerance absorbs the rounding to PCM16 and back.
        EXPECT_NEAR(decoded[100], -c.peak * c.gain, 1.0 / 32767);
    }
    // The escaped bytes are an em dash in UTF-8; 16,000 samples are printed as 1.0 s.
    EXPECT_EQ(CaptureStop::logLine(16000, 0.25f, 1.2f), "AudioCapture: stop \xE2\x80\x94 16000 samples (1.0s) peak=0.250 asrGain=1.20");
    EXPECT_EQ(CaptureStop::logLine(0, 0.0f, 1.0f), "AudioCapture: stop \xE2\x80\x94 0 samples (0.0s) peak=0.000 asrGain=1.00");
}

} // namespace
} // namespace scrivet
