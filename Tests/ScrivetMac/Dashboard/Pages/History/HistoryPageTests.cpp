// The history page offscreen over a store in a fresh folder, the fake file player on a manual clock and
// actions that answer when the test says: "Clear all" asks first, playback stops when its row leaves
// the store (not when a search hides it) and when the page hides, one refresh at a time, an edit
// teaches and is stored, rows are made only in sight, and the main states' reference renderings.

#include "ScrivetMac/Dashboard/Pages/History/HistoryPage.hpp"
#include "ScrivetMac/Dashboard/Pages/History/HistoryPageView.hpp"

#include "ScrivetMac/Dashboard/Pages/PageWorld.hpp"

#include "Support/WidgetSnapshots.hpp"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>

#include <gtest/gtest.h>

#include <set>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

// The page's actions, answering when the test calls the completion it kept.
struct RecordingHistoryActions final : HistoryActions {
    std::vector<std::string> calls;
    std::vector<std::string> learned;
    Done refreshDone;
    std::vector<std::string> teach(const std::string& inserted, const std::string& final) override {
        calls.push_back("teach " + inserted + " -> " + final);
        return learned;
    }
    void reprocess(const HistoryItem& item, ReprocessCompletion) override { calls.push_back("reprocess " + item.cleaned); }
    void ensureClip(const HistoryItem& item, ClipCompletion done) override {
        calls.push_back("ensureClip " + item.cleaned);
        done(std::nullopt);
    }
    void refreshHistory(Done done) override {
        calls.push_back("refresh");
        refreshDone = std::move(done);
    }
};

class HistoryPageTest : public ::testing::Test, protected testsupport::PageWorld {
protected:
    HistoryPageTest() {
        page = makeHistoryPage(inputs(router), actions);
        card.resize(900, 560);
    }
    ~HistoryPageTest() override {
        page.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A take `minutesAgo` old; with a recording of `seconds` in the archive when `seconds` is given.
    HistoryItem take(std::string cleaned, std::string raw, int minutesAgo, std::optional<double> seconds = std::nullopt) {
        HistoryItem item;
        item.id = Uuid::random();
        item.cleaned = std::move(cleaned);
        item.raw = std::move(raw);
        item.usedLLM = true;
        item.date = clock.now() - std::chrono::minutes(minutesAgo);
        if (seconds) {
            item.duration = seconds;
            item.wavRelPath = item.id.uppercaseString() + ".wav";
            const auto file = store->audio().dir() / *item.wavRelPath;
            folder.write(std::filesystem::relative(file, folder.path()), "RIFF");
            historyDesktop.files.lengths[file] = *seconds;
        }
        return item;
    }

    // Four takes of several kinds, newest first.
    std::vector<HistoryItem> fourTakes() {
        auto first = take("Ship the Kubernetes upgrade on Friday.", "ship the kubernetes upgrade on friday um", 0, 12.0);
        first.appName = "Slack";
        auto second = take("Invoice Zoë Müller for March.", "invoice zoe muller for march", 5, 4.5);
        second.originPlatform = "ios";
        second.originDeviceName = "Zoë's iPhone";
        auto third = take("", "", 12, 30.0);
        third.durabilityTakeID = "7b1c2e60-0d5a-4c8e-9f57-8f7d3f1b9a10";
        third.durabilityState = HistoryItem::DurabilityState::failed;
        third.durabilityLastError = "The server did not answer in time.";
        auto fourth = take("Buy oat milk", "buy oat milk", 40);
        fourth.usedLLM = false;
        return {first, second, third, fourth};
    }

    QWidget* shown() { return view = showIn(*page, card); }
    template <class W = QWidget>
    W* child(const char* name) const {
        return view->findChild<W*>(QString::fromLatin1(name));
    }
    HistoryListView& list() const { return *view->findChild<HistoryListView*>(); }
    void click(QWidget* within, const char* name) {
        ASSERT_NE(within, nullptr) << name;
        auto* button = within->findChild<QAbstractButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
        QCoreApplication::processEvents();
    }
    void typeSearch(const char* text) {
        auto* field = child<QLineEdit>("search");
        field->setText(QString::fromUtf8(text));
        Q_EMIT field->textEdited(field->text());
        QCoreApplication::processEvents();
    }
    bool visible(const char* name) const {
        auto* found = child(name);
        return found && found->isVisibleTo(view);
    }

    RecordingHistoryActions actions;
    DashboardRouter router;
    QWidget card;
    std::unique_ptr<DashboardPage> page;
    QWidget* view = nullptr;
};

TEST_F(HistoryPageTest, ClearAllAsksFirstAndOnlyTheConfirmationClears) {
    store->history.set(fourTakes());
    shown();
    EXPECT_FALSE(visible("clearAllQuestion"));
    click(view, "clearAll");
    EXPECT_TRUE(visible("clearAllQuestion"));
    EXPECT_EQ(store->history.value().size(), 4u);
    click(view, "cancelClearAll");
    EXPECT_FALSE(visible("clearAllQuestion"));
    EXPECT_EQ(store->history.value().size(), 4u);

    click(view, "clearAll");
    click(view, "confirmClearAll");
    // The durable take whose deletion nobody agreed to stays.
    ASSERT_EQ(store->history.value().size(), 1u);
    EXPECT_TRUE(store->history.value()[0].durabilityTakeID.has_value());
    EXPECT_FALSE(visible("clearAllQuestion"));
}

TEST_F(HistoryPageTest, EmptySearchingAndNoResults) {
    shown();
    EXPECT_TRUE(visible("empty"));
    EXPECT_FALSE(visible("toolbar"));
    store->history.set(fourTakes());
    EXPECT_FALSE(visible("empty"));
    EXPECT_TRUE(visible("toolbar"));
    EXPECT_FALSE(visible("clearSearch"));
    typeSearch("  ");
    EXPECT_TRUE(visible("clearSearch"));
    EXPECT_TRUE(visible("historyList"));
    typeSearch(" MARCH ");
    EXPECT_EQ(list().rowView(store->history.value()[1].id) != nullptr, true);
    EXPECT_EQ(list().rowView(store->history.value()[0].id), nullptr);
    typeSearch("Slack"); // the application is not searched
    EXPECT_TRUE(visible("noResults"));
    EXPECT_TRUE(visible("toolbar"));
    click(view, "clearSearch");
    EXPECT_TRUE(visible("historyList"));
    EXPECT_EQ(child<QLineEdit>("search")->text(), "");
}

TEST_F(HistoryPageTest, PlaybackStopsWhenItsRowLeavesTheStoreOrThePageHides) {
    const auto takes = fourTakes();
    store->history.set(takes);
    shown();
    auto* first = list().rowView(takes[0].id);
    ASSERT_NE(first, nullptr);
    click(first, "play");
    EXPECT_TRUE(historyDesktop.files.opened().empty()); // opened on the worker, not in the click
    openRecordings();
    ASSERT_EQ(historyDesktop.files.opened().size(), 1u);
    clock.advance(2s);
    mainQueue->runUntilIdle();
    EXPECT_EQ(list().rowView(takes[0].id)->findChild<QWidget*>("elapsed")->property("text").toString(), "0:02");

    typeSearch("oat milk"); // hidden by the search, still playing
    EXPECT_TRUE(historyDesktop.files.opened()[0]->playing);
    typeSearch("");

    store->removeHistory(takes[1].id); // another row goes: playing on
    EXPECT_TRUE(historyDesktop.files.opened()[0]->playing);
    store->removeHistory(takes[0].id);
    EXPECT_TRUE(historyDesktop.files.opened()[0]->released);

    click(list().rowView(takes[2].id), "play"); // the durable take's recording
    openRecordings();
    ASSERT_EQ(historyDesktop.files.opened().size(), 2u);
    page->hide();
    EXPECT_TRUE(historyDesktop.files.opened()[1]->released);
}

TEST_F(HistoryPageTest, OneRefreshAtATimeUntilItEnds) {
    store->history.set(fourTakes());
    shown();
    auto* refresh = child<QAbstractButton>("refresh");
    refresh->click();
    refresh->click();
    EXPECT_EQ(actions.calls, std::vector<std::string>{"refresh"});
    EXPECT_FALSE(refresh->isEnabled());
    std::exchange(actions.refreshDone, nullptr)();
    EXPECT_TRUE(refresh->isEnabled());
    // A refresh that ends after the page was shown again leaves the new showing alone.
    refresh->click();
    auto late = std::exchange(actions.refreshDone, nullptr);
    page->hide();
    shown();
    child<QAbstractButton>("refresh")->click();
    late();
    EXPECT_FALSE(child<QAbstractButton>("refresh")->isEnabled());
}

TEST_F(HistoryPageTest, AnEditTeachesAndIsStoredAndTheLearnedTermsShow) {
    const auto takes = fourTakes();
    store->history.set(takes);
    actions.learned = {"Kubernetes"};
    shown();
    click(list().rowView(takes[0].id), "edit");
    auto* editor = list().rowView(takes[0].id)->findChild<QPlainTextEdit*>("draft");
    ASSERT_TRUE(editor && editor->isVisibleTo(view));
    EXPECT_EQ(editor->toPlainText(), "Ship the Kubernetes upgrade on Friday.");
    editor->setPlainText("  Ship the Kubernetes upgrade on Thursday.\n");
    click(list().rowView(takes[0].id), "saveEdit");
    EXPECT_EQ(actions.calls, std::vector<std::string>{
                                 "teach Ship the Kubernetes upgrade on Friday. -> Ship the Kubernetes upgrade on Thursday."});
    EXPECT_EQ(store->history.value()[0].cleaned, "Ship the Kubernetes upgrade on Thursday.");
    EXPECT_EQ(store->history.value()[0].taught, true);
    auto* row = list().rowView(takes[0].id);
    EXPECT_EQ(row->findChild<QWidget*>("rowText")->property("text").toString(), "Ship the Kubernetes upgrade on Thursday.");
    click(row, "copy");
    EXPECT_EQ(historyDesktop.copied, std::vector<std::string>{"Ship the Kubernetes upgrade on Thursday."});
}

TEST_F(HistoryPageTest, DeletingARowFromItsButtonRemovesItAndItsRecording) {
    const auto takes = fourTakes();
    store->history.set(takes);
    shown();
    const auto recording = store->audio().dir() / *takes[1].wavRelPath;
    ASSERT_TRUE(std::filesystem::exists(recording));
    click(list().rowView(takes[1].id), "delete");
    ASSERT_EQ(store->history.value().size(), 3u);
    EXPECT_EQ(list().rowView(takes[1].id), nullptr);
    EXPECT_FALSE(std::filesystem::exists(recording));
    // A durable take whose deletion nobody agrees to stays.
    click(list().rowView(takes[2].id), "delete");
    EXPECT_EQ(store->history.value().size(), 3u);
}

TEST_F(HistoryPageTest, PlayingRedrawsTheRowsWithoutReadingWhetherTheirRecordingsAreThere) {
    // Takes whose clip is only in the cloud: whether one can be played asks the store's clip list.
    std::vector<HistoryItem> takes;
    for (int i = 0; i < 40; ++i) {
        auto item = take("Cloud take " + std::to_string(i), "cloud take " + std::to_string(i), i);
        item.audioClipID = "clip-" + std::to_string(i);
        takes.push_back(std::move(item));
    }
    takes.insert(takes.begin(), take("Playing take", "playing take", 0, 60.0));
    int clipListReads = 0;
    store->liveClipIDs = [&] {
        ++clipListReads;
        std::set<std::string> live;
        for (int i = 0; i < 40; ++i) live.insert("clip-" + std::to_string(i));
        return live;
    };
    store->history.set(takes);
    shown();
    const int afterShow = clipListReads; // the rows laid out, once each, not those out of sight
    EXPECT_GT(afterShow, 2);
    EXPECT_LT(afterShow, 40);
    EXPECT_TRUE(list().rowView(takes[1].id)->findChild<QWidget*>("play")->isVisibleTo(view));

    click(list().rowView(takes[0].id), "play");
    openRecordings();
    const auto before = clipListReads;
    for (int tick = 0; tick < 200; ++tick) {
        clock.advance(HistoryAudioPlayer::tickInterval);
        mainQueue->runUntilIdle();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(list().rowView(takes[0].id)->findChild<QWidget*>("elapsed")->property("text").toString(), "0:10");
    EXPECT_EQ(clipListReads, before); // ten seconds of ticks read nothing
    typeSearch("take"); // nor does a search over the same takes
    EXPECT_EQ(clipListReads, before);

    // A change of the store reads the rows in sight again, once each, and a clip that left the cloud shows.
    auto changed = store->history.value();
    changed[1].audioClipID = "clip-gone";
    store->history.set(changed);
    QCoreApplication::processEvents();
    EXPECT_GT(clipListReads, before);
    EXPECT_LE(clipListReads, before + afterShow);
    EXPECT_FALSE(list().rowView(takes[1].id)->findChild<QWidget*>("play")->isVisibleTo(view));
}

TEST_F(HistoryPageTest, ThousandsOfTakesMakeOnlyTheRowsInSight) {
    std::vector<HistoryItem> many;
    for (int i = 0; i < 5000; ++i) many.push_back(take("Take number " + std::to_string(i), "take " + std::to_string(i), i / 100));
    store->history.set(many);
    shown();
    EXPECT_GT(list().madeRows(), 0u);
    EXPECT_LT(list().madeRows(), 20u);
    auto* bar = list().verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    bar->setValue(bar->maximum()); // the estimate became a measure on the way
    QCoreApplication::processEvents();
    EXPECT_NE(list().rowView(many.back().id), nullptr);
    EXPECT_LT(list().madeRows(), 40u);
    // A search that leaves a few rows shows them from the top.
    typeSearch("take number 4999");
    EXPECT_EQ(list().verticalScrollBar()->value(), 0);
    auto* only = list().rowView(many.back().id);
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(only->y(), 0);
}

TEST_F(HistoryPageTest, ReferenceRenderings) {
    const auto takes = fourTakes();
    store->history.set(takes);
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        appearance.scheme = scheme;
        const std::string suffix = scheme == ColorScheme::dark ? "-dark" : "-light";
        const auto check = [&](const std::string& state) {
            QCoreApplication::processEvents();
            EXPECT_TRUE(testsupport::matchesSnapshot(*view, SCRIVET_DASHBOARD_PAGES_TESTS "/History/Snapshots", "history-" + state + suffix, 1));
        };
        store->history.set({});
        shown();
        check("empty");
        store->history.set(takes);
        check("loaded");
        typeSearch("zoë");
        check("searching");
        typeSearch("");
        click(list().rowView(takes[0].id), "play");
        openRecordings();
        clock.advance(7s);
        mainQueue->runUntilIdle();
        check("playing");
        click(view, "clearAll");
        check("clear-all");
        page->hide();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace
} // namespace scrivet
