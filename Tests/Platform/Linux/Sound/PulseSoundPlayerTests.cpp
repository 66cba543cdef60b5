// Feedback sounds through a PulseAudio server (Scripts/desktop-session starts a private one: the sink
// scrivet_spk, and the source scrivet_mic recording what it plays), and through servers that cannot be
// reached. Without a server the cases that need one are skipped. Waits are bounded by what they wait
// for, not by time.
#include "Platform/Linux/Sound/PulseSoundPlayer.hpp"

#include "Support/MicRecording.hpp"

#include "Support/KitTesting.hpp"
#include "Support/LogLines.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestSoundServer.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

namespace scrivet {
namespace {

using testsupport::pactl;

// The longest any single wait may take. Waits return as soon as their condition holds, so a large
// bound only costs time when a test fails. The tests observe the player from three sides: the
// samples recorded from the microphone, the server's stream list read through pactl, and the
// player's own count of pending sounds. A suspended speaker or a silent socket keeps sounds from
// finishing, which makes that count predictable.
constexpr auto serverBound = testsupport::soundServerBound;

class PulseSoundPlayerTest : public testsupport::ScrivetMicTest {
protected:
    // The first sample from `from` on louder than `level`, if any.
    std::optional<std::size_t> firstLouder(std::size_t from, float level) {
        // A copy, so the scan works on a fixed length. A start beyond its end finds nothing.
        const auto samples = recorded();
        for (std::size_t i = from; i < samples.size(); ++i)
            if (std::abs(samples[i]) > level) return i;
        return std::nullopt;
    }
};

// Suspends scrivet_spk for a scope: streams to it stay open, nothing plays out.
class SuspendedSpeaker {
public:
    SuspendedSpeaker() { pactl("suspend-sink scrivet_spk 1"); }
    // Runs also when an ASSERT leaves the test early; otherwise the sink would stay suspended for
    // the tests after it.
    ~SuspendedSpeaker() { pactl("suspend-sink scrivet_spk 0"); }
    // A copy's destructor would resume the sink while the original still counts on it being
    // suspended.
    SuspendedSpeaker(const SuspendedSpeaker&) = delete;
    SuspendedSpeaker& operator=(const SuspendedSpeaker&) = delete;
};

TEST_F(PulseSoundPlayerTest, ATinkArrivesOnTheMicrophoneAtItsPitchAndItsStreamCloses) {
    record();
    // Marks where the search starts, so that only samples recorded after this point can count as
    // the Tink.
    const std::size_t before = recorded().size();
    ASSERT_FALSE(firstLouder(0, 0.05f)) << "scrivet_spk is not silent";
    PulseSoundPlayer player;
    player.play(FeedbackSoundName::tink, 1);
    // The high level proves that the sound came through. The onset is then searched with the lower
    // 0.05, which any sample above 0.3 also passes, so the optional read below has a value.
    ASSERT_TRUE(mainQueue->runUntil([&] { return firstLouder(before, 0.3f).has_value(); }, serverBound))
        << "no Tink on scrivet_mic";
    // 40 ms of the ping (recorded at 16 kHz) crosses zero twice a cycle of 2.1 kHz.
    const std::size_t onset = *firstLouder(before, 0.05f);
    // 640 samples at 16 kHz are 40 ms. Waiting for more than that past the onset keeps the loop's
    // indices inside the recording.
    ASSERT_TRUE(mainQueue->runUntil([&] { return recorded().size() > onset + 640; }, serverBound));
    const auto samples = recorded();
    std::size_t crossings = 0;
    for (std::size_t i = onset + 1; i < onset + 640; ++i) crossings += (samples[i] < 0) != (samples[i - 1] < 0) ? 1 : 0;
    // 2100 Hz makes 84 cycles in 0.04 s, about 168 crossings. One crossing more or less shifts the
    // result by 12.5 Hz, so the tolerance allows for about twelve.
    EXPECT_NEAR(double(crossings) / 2 / 0.04, 2100, 150);
    EXPECT_TRUE(test::eventually([&] { return player.pending() == 0; }, serverBound));
}

TEST_F(PulseSoundPlayerTest, StreamsAreEventsOfScrivetAtMostAFewWaitAndThePlayerClosesThemWhenItGoes) {
    // Declared outside the inner block, so the sink is still suspended when the player is
    // destroyed: the streams must vanish because the player closes them, not because they played
    // out.
    SuspendedSpeaker suspended;
    {
        PulseSoundPlayer player;
        for (int i = 0; i < 10; ++i) player.play(FeedbackSoundName::funk, 1);
        // Checked directly after the calls: the count rises within play itself, and the sounds
        // beyond the limit are dropped.
        EXPECT_EQ(player.pending(), PulseSoundPlayer::maxPending);
        EXPECT_TRUE(test::eventually(
            [] {
                const auto inputs = pactl("list sink-inputs");
                return inputs.find("media.role = \"event\"") != std::string::npos &&
                       inputs.find("application.name = \"Velmora\"") != std::string::npos;
            },
            serverBound));
        // Checked again once the server lists the streams, since a sound that had ended would have
        // lowered the count.
        EXPECT_EQ(player.pending(), PulseSoundPlayer::maxPending) << "a sound ended on a suspended speaker";
    }
    EXPECT_TRUE(test::eventually([] { return pactl("list short sink-inputs").empty(); }, serverBound));
}

TEST_F(PulseSoundPlayerTest, AnUnknownNameStartsNothingAndIsLoggedAtDebugLevel) {
    // Declared before the player, so it is destroyed after it and also catches what the player
    // logs while going.
    ScopedMemoryLog log;
    // Keeps the Pop below from playing out, so that the final count of one does not depend on
    // timing.
    SuspendedSpeaker suspended;
    PulseSoundPlayer player;
    player.play("Glass", 1);
    EXPECT_EQ(player.pending(), 0u);
    EXPECT_EQ(test::linesWithAll(log.sink(), {"Glass"}), 1u);
    const auto records = log.sink().records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const LogRecord& r) {
        return r.level == LogLevel::debug && r.message.find("Glass") != std::string::npos;
    }));
    // The player still plays what it knows.
    player.play(FeedbackSoundName::pop, 0.5f);
    EXPECT_EQ(player.pending(), 1u);
}

// A unix socket that takes connections and never answers.
class SilentServer {
public:
    // Listening is enough for a client to connect: the kernel completes connections into the
    // backlog without an accept. The client then waits for a reply that is never sent.
    explicit SilentServer(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds; with the zeroed struct this leaves a
        // terminator, and a longer path is cut.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        // The chain stops at the first failure and leaves listening_ false, which the test asserts
        // on before it uses the socket.
        listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     ::listen(fd_, 8) == 0;
    }
    ~SilentServer() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Two owners of one descriptor would close it twice.
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    bool listening() const { return listening_; }

private:
    int fd_;
    bool listening_ = false;
};

TEST(PulseSoundPlayerWithoutServerTest, AMissingServerDropsEverySoundAndSaysSoOnce) {
    testsupport::TemporaryDirectory folder;
    ScopedMemoryLog log;
    {
        PulseSoundPlayer player("unix:" + (folder.path() / "native").string());
        // Each sound must be dropped before the next is played, so these are three separate
        // failures, and still only one log line is expected for them all.
        for (int i = 0; i < 3; ++i) {
            EXPECT_NO_THROW(player.play(FeedbackSoundName::tink, 1));
            EXPECT_TRUE(test::eventually([&] { return player.pending() == 0; }, serverBound));
        }
    }
    EXPECT_EQ(test::linesWithAll(log.sink(), {"no sound server"}), 1u);
}

TEST(PulseSoundPlayerWithoutServerTest, AServerThatNeverAnswersLeavesAFewSoundsWaitingAndLetsThePlayerGo) {
    testsupport::TemporaryDirectory folder;
    // Declared before the player, so the socket is still open when the player is destroyed. Its
    // destructor has to return without an answer from the server, or the test hangs.
    SilentServer server(folder.path() / "native");
    ASSERT_TRUE(server.listening());
    PulseSoundPlayer player("unix:" + (folder.path() / "native").string());
    for (int i = 0; i < 10; ++i) player.play(FeedbackSoundName::morse, 1);
    EXPECT_LE(player.pending(), PulseSoundPlayer::maxPending);
}

} // namespace
} // namespace scrivet
