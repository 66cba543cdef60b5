/*
 * Exercises the notes store's automatic titles against a scripted title source: when a request
 * goes out, which text it carries and whether its answer may land. Tests move time with advance,
 * let requests finish with settle, then compare the recorded texts with the note. The source is
 * shared between the test and the code that calls the fetcher, so a mutex guards its state, and
 * one condition variable signals both new requests and a release.
 */
#include "SlateNotesStoreTesting.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <gmock/gmock.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace scrivet::testing {
namespace {

// A title source that records what it was sent, answers from a script, and can hold its answer
// until the test releases it.
class FakeTitler {
public:
    // The text is recorded before the wait, so a test can see a held request through
    // waitForRequests while its answer is still outstanding.
    std::string fetch(const std::string& text, const CancelToken& token) {
        std::unique_lock lock(mutex_);
        sent_.push_back(text);
        changed_.notify_all();
        changed_.wait(lock, [&] { return !holding_ || token.stop_requested(); });
        // The failure flag and the answer are read only after the wait, so a test can still change
        // them while the request is held.
        if (failing_) throw std::runtime_error("signed out");
        return answer_;
    }
    std::vector<std::string> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    void answer(std::string text) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(text);
    }
    void fail(bool failing) {
        std::lock_guard lock(mutex_);
        failing_ = failing;
    }
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    // The count covers the whole test, since sent_ is never cleared. Returns false after five
    // seconds, so a missing request fails the test instead of hanging it.
    bool waitForRequests(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return sent_.size() >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> sent_;
    // The tests expect the stored title to be Groceries, without these quotes and the full stop.
    std::string answer_ = "\"Groceries.\"";
    bool failing_ = false;
    bool holding_ = false;
};

class SlateTitleTests : public SlateStoreFixture {
protected:
    std::shared_ptr<FakeTitler> titler = std::make_shared<FakeTitler>();

    void SetUp() override {
        SlateStoreFixture::SetUp();
        install();
    }
    // A failed ASSERT can leave a test while a request is still held; releasing here lets that
    // request return.
    void TearDown() override { titler->release(); }

    void install() {
        // The lambda holds its own shared_ptr, so the titler stays alive for as long as the store
        // keeps the fetcher.
        store->titleFetcher = [titler = titler](const std::string& text, const CancelToken& token) {
            return titler->fetch(text, token);
        };
    }
    // Lets every running request end and its answer land.
    void settle() {
        // A failed ASSERT here returns from settle only; the calling test carries on.
        ASSERT_TRUE(mainQueue.runUntil([&] { return store->titleRequestsIdle(); }, std::chrono::seconds(5)));
        mainQueue.runUntilIdle();
    }
    std::size_t titleMutations() {
        return static_cast<std::size_t>(std::count(hooks.begin(), hooks.end(), "mutate"));
    }
};

TEST_F(SlateTitleTests, OnlyTextsOfTwelveCharactersOrMoreAreSent) {
    struct Case {
        std::string text;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"Crème brûlé", false},            // 11
        {"Cre\u0300me brûlé", false},      // 11 characters in 12 code points
        {"Crème brûlée", true},            // 12
        {"           \n", true},           // white space counts
    };
    for (const auto& c : cases) {
        const Uuid id = noteWith(c.text);
        advance(90);
        settle();
        const auto sent = titler->sent();
        // Texts accumulate across the cases, so a case counts as sent only if its own text is the
        // last one. The fourth goes out 90 s after the third, which shows that the 120 s gap does
        // not carry over from a deleted note to a new one.
        EXPECT_EQ(!sent.empty() && sent.back() == c.text, c.sent) << c.text;
        store->deleteNote(id);
    }
}

TEST_F(SlateTitleTests, TypingEveryThirtySecondsSendsNothingUntilNinetySecondsAfterTheLastKeystroke) {
    const Uuid id = noteWith("Shopping for the week");
    // Twenty edits 30 s apart span 600 s, and each restarts the quiet period, so the only request
    // is due 90 s after the twentieth.
    for (int i = 1; i <= 20; ++i) {
        advance(30);
        store->update(id, "Shopping for the week, item " + std::to_string(i));
    }
    const auto versions = store->note(id)->versions;
    advance(89);
    settle();
    EXPECT_TRUE(titler->sent().empty());
    advance(1);
    settle();
    EXPECT_THAT(titler->sent(), ::testing::ElementsAre("Shopping for the week, item 20"));

    const auto* note = store->note(id);
    EXPECT_EQ(note->title, "Groceries");
    EXPECT_EQ(note->titleSource, "auto");
    EXPECT_EQ(note->modifiedAt, clock.now());
    EXPECT_EQ(notesOnDisk().front().title, "Groceries"); // written at once
    EXPECT_EQ(note->versions, versions);                 // a title makes no version
}

TEST_F(SlateTitleTests, TheNextRequestKeepsOneHundredTwentySecondsFromTheLastEvenAfterAFailure) {
    for (const bool failFirst : {false, true}) {
        titler->fail(failFirst);
        const std::size_t before = titler->sent().size();
        const Uuid id = noteWith("Notes from the meeting with Zoë");
        advance(90); // T: the first request
        settle();
        titler->fail(false);
        // The edit at T + 5 ends its quiet period at T + 95, so between then and T + 120 only the
        // gap between requests holds the second one back.
        advance(5);
        store->update(id, "Notes from the meeting with Zoë and Ana");
        advance(114); // T + 119
        settle();
        EXPECT_EQ(titler->sent().size(), before + 1) << failFirst;
        advance(1); // T + 120
        settle();
        EXPECT_EQ(titler->sent().size(), before + 2) << failFirst;
        store->deleteNote(id);
    }
}

TEST_F(SlateTitleTests, ALongNoteSendsItsFirstTwelveThousandCharacters) {
    std::string text;
    // Each é takes more than one byte in UTF-8, so a limit counted in bytes would leave fewer than
    // 12,000 graphemes.
    for (int i = 0; i < 20'000; ++i) text += "é";
    noteWith(text);
    advance(90);
    settle();
    ASSERT_EQ(titler->sent().size(), 1u);
    EXPECT_EQ(Text::graphemeCount(titler->sent()[0]), 12'000u);
    EXPECT_EQ(titler->sent()[0], Text::graphemePrefix(text, 12'000));
}

TEST_F(SlateTitleTests, AnAnswerForAnOlderTextIsDroppedAndTheNewerTaskAsksAgain) {
    const Uuid id = noteWith("Packing list for Lisbon");
    titler->hold();
    advance(90);
    ASSERT_TRUE(titler->waitForRequests(1));
    store->update(id, "Packing list for Lisbon and Porto"); // while the request runs
    titler->release();
    settle();
    EXPECT_EQ(store->note(id)->title, "");
    EXPECT_EQ(titleMutations(), 3u); // the new note and its two edits only

    // Due 120 s after the dropped request started, 30 s after the edit's quiet period.
    titler->answer("Trip packing");
    advance(119);
    settle();
    EXPECT_EQ(titler->sent().size(), 1u);
    advance(1);
    settle();
    EXPECT_EQ(titler->sent().back(), "Packing list for Lisbon and Porto");
    EXPECT_EQ(store->note(id)->title, "Trip packing");

    // A request made at once, outside any waiting task, is held to its text too.
    titler->hold();
    // Goes out without any advance, although the second request has only just started, so neither
    // the quiet period nor the 120 s gap delays it.
    store->autoTitleNow(id);
    ASSERT_TRUE(titler->waitForRequests(3));
    store->update(id, "Packing list for Lisbon, Porto and Faro");
    // Set while the third request is held, so that request returns this text, for a note that has
    // changed since.
    titler->answer("Too late");
    titler->release();
    settle();
    EXPECT_EQ(store->note(id)->title, "Trip packing");
}

TEST_F(SlateTitleTests, AnAnswerForADeletedNoteIsDropped) {
    const Uuid id = noteWith("Ideas for the garden");
    titler->hold();
    advance(90);
    ASSERT_TRUE(titler->waitForRequests(1));
    store->deleteNote(id);
    titler->release();
    settle();
    // The late answer must not bring the note back.
    EXPECT_TRUE(store->notesEmpty());
}

TEST_F(SlateTitleTests, TheSameAutomaticTitleAgainWritesNothing) {
    const Uuid id = noteWith("Milk, eggs and flour");
    advance(90);
    settle();
    ASSERT_EQ(store->note(id)->title, "Groceries");
    advance(60);
    store->update(id, "Milk, eggs, flour and butter");
    // The edit came 60 s after the first request, so its quiet period ends at 150 s, already past
    // the 120 s gap.
    advance(90); // the edit's debounced save is written in here
    // Sampled before settle, so a write caused by the landing answer would show up as a
    // difference.
    const int writes = notesWrites();
    const auto modified = store->note(id)->modifiedAt;
    settle();
    EXPECT_EQ(titler->sent().size(), 2u);
    EXPECT_EQ(notesWrites(), writes);
    EXPECT_EQ(store->note(id)->modifiedAt, modified);
}

TEST_F(SlateTitleTests, AManualTitleIsNeverReplacedAndARenameCancelsTheWaitingTask) {
    const Uuid id = noteWith("Letter to the landlord");
    store->rename(id, "Landlord");
    store->update(id, "Letter to the landlord, second draft");
    // 200 s exceeds both the quiet period and the gap, so only the manual title can explain the
    // silence.
    advance(200);
    settle();
    EXPECT_TRUE(titler->sent().empty());

    // Cleared again: eligible, but the rename itself cancelled the task of the last change.
    store->update(id, "Letter to the landlord, third draft");
    store->rename(id, "");
    advance(200);
    settle();
    EXPECT_TRUE(titler->sent().empty());
    store->update(id, "Letter to the landlord, fourth draft");
    advance(90);
    settle();
    EXPECT_EQ(titler->sent().size(), 1u);
    EXPECT_EQ(store->note(id)->title, "Groceries");
}

TEST_F(SlateTitleTests, WithoutAFetcherNoTaskIsStartedAndAGoneStoreEndsItsTasks) {
    store->titleFetcher = nullptr;
    const Uuid id = noteWith("Recipe for the party");
    // The note was written while no fetcher was set; installing one later does not start a task
    // for that earlier change.
    install();
    advance(200);
    settle();
    EXPECT_TRUE(titler->sent().empty());

    store->update(id, "Recipe for the big party");
    store.reset();
    // No settle after this, because it would dereference the store that was just reset.
    advance(200);
    EXPECT_TRUE(titler->sent().empty());
}

} // namespace
} // namespace scrivet::testing
