// A history row's recording played from the page through the sound server (Scripts/desktop-session):
// pressing play sends the row's WAV to scrivet_spk, heard on scrivet_mic, and the end of the file
// unloads the player, so the row's playback controls go. Without the server the test skips.

#include "ScrivetMac/Dashboard/Pages/History/HistoryPage.hpp"
#include "ScrivetMac/Dashboard/Pages/History/HistoryPageView.hpp"
#include "ScrivetMac/Dashboard/Pages/PageWorld.hpp"

#include "Platform/Linux/Sound/PulseAudioFilePlayer.hpp"

#include "Support/MicRecording.hpp"

#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QAbstractButton>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace scrivet {
namespace {

// The page's desktop over the real player, opening on a serial queue as the application does; nothing
// is copied here.
struct SoundHistoryDesktop final : HistoryDesktop {
    PulseAudioFilePlayer player{[](std::string_view) { return std::optional<std::string>(); }};
    AudioFilePlayer& recordings() override { return player; }
    std::shared_ptr<WorkQueue> recordingsWorker() override {
        return std::make_shared<SerialQueue>("history-recordings");
    }
    void copyText(const std::string&) override {}
};

struct SilentHistoryActions final : HistoryActions {
    std::vector<std::string> teach(const std::string&, const std::string&) override { return {}; }
    void reprocess(const HistoryItem&, ReprocessCompletion done) override { done(std::nullopt); }
    void ensureClip(const HistoryItem&, ClipCompletion done) override { done(std::nullopt); }
    void refreshHistory(Done done) override { done(); }
};

class HistoryPlaybackTest : public testsupport::ScrivetMicTest {
protected:
    void SetUp() override {
        ScrivetMicTest::SetUp();
        if (!IsSkipped()) record();
    }
};

TEST_F(HistoryPlaybackTest, ARowsRecordingIsHeardAndItsEndUnloadsThePlayer) {
    testsupport::PageWorld world;
    SoundHistoryDesktop desktop;
    SilentHistoryActions actions;
    auto inputs = world.inputs(world.router);
    auto page = makeHistoryPage({.store = inputs.store, .router = inputs.router, .notifications = inputs.notifications,
                                 .slate = inputs.slate, .takeState = inputs.takeState, .defaults = inputs.defaults,
                                 .clock = inputs.clock, .mainQueue = inputs.mainQueue, .appearance = inputs.appearance,
                                 .permissions = inputs.permissions, .shortcutRecording = inputs.shortcutRecording,
                                 .historyDesktop = desktop, .inputDevices = inputs.inputDevices,
                                 .keyLayout = inputs.keyLayout},
                                actions);

    // Half a second of 500 Hz at half scale, archived as the row's recording.
    std::vector<float> tone(8'000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = float(0.5 * std::sin(2 * std::numbers::pi * 500 * double(i) / 16'000));
    HistoryItem item;
    item.id = Uuid::random();
    item.cleaned = item.raw = "Play me back";
    item.date = world.clock.now();
    item.duration = 0.5;
    item.wavRelPath = world.store->audio().save(WAVEncoder::encode(tone, 16'000, 1.0f), item.id);
    world.store->history.set({item});

    QWidget card;
    card.resize(800, 400);
    QWidget* view = page->show(&card);
    view->resize(card.size());
    card.show();
    QCoreApplication::processEvents();
    auto* row = view->findChild<HistoryListView*>()->rowView(item.id);
    ASSERT_NE(row, nullptr);
    const auto before = recorded().size();
    row->findChild<QAbstractButton*>("play")->click();
    auto controls = [&] { return view->findChild<HistoryListView*>()->rowView(item.id)->findChild<QWidget*>("elapsed"); };
    // The recording opens on the player's worker, then plays from the page's queue.
    EXPECT_TRUE(mainQueue->runUntil(
        [&] {
            world.mainQueue->runUntilIdle();
            return controls()->isVisibleTo(view);
        },
        testsupport::soundServerBound))
        << "the recording was not opened";

    const auto heard = [&] {
        const auto samples = recorded();
        return std::any_of(samples.begin() + std::ptrdiff_t(before), samples.end(), [](float s) { return std::abs(s) > 0.2f; });
    };
    EXPECT_TRUE(mainQueue->runUntil(heard, testsupport::soundServerBound)) << "the recording was not heard";
    // The end of the file comes to the page's queue.
    EXPECT_TRUE(mainQueue->runUntil(
        [&] {
            world.mainQueue->runUntilIdle();
            return !controls()->isVisibleTo(view);
        },
        testsupport::soundServerBound))
        << "the player stayed loaded";
    page.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
} // namespace scrivet
