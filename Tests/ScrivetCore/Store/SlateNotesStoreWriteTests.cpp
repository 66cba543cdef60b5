// The notes store's saves written off the main thread: a queue held by the test shows what is handed
// over and when it is written; a real serial queue with a write held open shows saves made during a
// write and the flush at quit waiting for it.

#include "SlateNotesStoreTesting.hpp"

#include "ScrivetCore/Support/Log.hpp"

#include "Support/KitTesting.hpp"

#include <gmock/gmock.h>

#include <condition_variable>
#include <mutex>

namespace scrivet::testing {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> titlesOf(const std::vector<SlateStore::Note>& notes) {
    std::vector<std::string> titles;
    for (const auto& note : notes) titles.push_back(note.title);
    return titles;
}

// Saves go to a queue that runs only when the test says so.
class SlateHeldWriteTests : public SlateStoreFixture {
protected:
    test::RecordingQueue held;
    void SetUp() override {
        writeQueue = &held;
        store = open();
    }
    std::size_t runWrites() { return held.runAll(); }
};

TEST_F(SlateHeldWriteTests, ABurstOfSavesIsOneJobThatWritesTheNewestStateOnce) {
    const Uuid id = store->newNote();
    store->rename(id, "first");
    store->rename(id, "second");
    const Uuid other = store->newNote();
    store->rename(other, "third");
    EXPECT_EQ(notesWrites(), 0);
    EXPECT_TRUE(store->hasPendingSave());
    EXPECT_EQ(held.pending(), 1u);

    EXPECT_EQ(runWrites(), 1u);
    EXPECT_EQ(notesWrites(), 1);
    EXPECT_EQ(notesOnDisk(), store->notes());
    EXPECT_THAT(titlesOf(notesOnDisk()), ElementsAre("third", "second"));
    EXPECT_FALSE(store->hasPendingSave());

    // A debounced edit is handed over when its wait ends, not before.
    store->update(id, "typed");
    advance(0.49);
    EXPECT_EQ(held.pending(), 0u);
    advance(0.01);
    EXPECT_EQ(runWrites(), 1u);
    EXPECT_EQ(notesOnDisk(), store->notes());
}

TEST_F(SlateHeldWriteTests, TheFlushAtQuitWritesTheLastStateOnThisThreadAndTheQueuedJobFindsNothingLeft) {
    const Uuid id = store->newNote();
    store->rename(id, "handed over");
    store->update(id, "still waiting for its debounce");
    store->setPinned(id, true);
    EXPECT_TRUE(store->flushPendingSave());
    EXPECT_EQ(notesWrites(), 1);
    EXPECT_EQ(orgWrites(), 1);
    EXPECT_EQ(notesOnDisk(), store->notes());
    EXPECT_FALSE(store->hasPendingSave());
    runWrites();
    EXPECT_EQ(notesWrites(), 1);
    EXPECT_EQ(orgWrites(), 1);
    EXPECT_TRUE(open()->isPinned(id));
}

TEST_F(SlateHeldWriteTests, AWriteThatFailsOnTheQueueIsWrittenAgainByTheNextSaveOfEitherFileAndAtQuit) {
    ScopedMemoryLog log;
    failWrites = true;
    const Uuid id = store->newNote();
    runWrites();
    EXPECT_TRUE(log.sink().contains("write failed file=slate.json error=\"disk full\""));
    EXPECT_TRUE(store->hasPendingSave());

    failWrites = false;
    store->setPinned(id, true); // the organisation's save hands over the notes again
    runWrites();
    EXPECT_EQ(notesWrites(), 1);
    EXPECT_EQ(orgWrites(), 1);
    EXPECT_EQ(notesOnDisk(), store->notes());
    EXPECT_FALSE(store->hasPendingSave());

    failWrites = true;
    store->rename(id, "renamed on a full disk");
    runWrites();
    EXPECT_TRUE(store->hasPendingSave());
    failWrites = false;
    EXPECT_TRUE(store->flushPendingSave());
    EXPECT_EQ(notesWrites(), 2);
    EXPECT_THAT(titlesOf(notesOnDisk()), ElementsAre("renamed on a full disk"));
    EXPECT_FALSE(store->hasPendingSave());
}

TEST_F(SlateHeldWriteTests, ADurableLandingIsNotOverwrittenByAnOlderSaveStillWaiting) {
    const Uuid id = store->newNote();
    store->rename(id, "before the take");
    const auto landed = store->applyDurableDictation("spoken", std::nullopt, id, Uuid::random().lowercaseString());
    ASSERT_TRUE(landed);
    EXPECT_EQ(notesOnDisk(), store->notes()); // written before it returned
    runWrites();
    EXPECT_EQ(notesWrites(), 1);
    EXPECT_EQ(notesOnDisk(), store->notes());
}

TEST_F(SlateHeldWriteTests, SignOutDropsTheWaitingWritesSoThatNoFileComesBack) {
    const Uuid id = store->newNote();
    store->rename(id, "this account's");
    store->createCollection("Home");
    store->wipeAll();
    runWrites();
    EXPECT_EQ(notesWrites(), 0);
    EXPECT_EQ(orgWrites(), 0);
    EXPECT_FALSE(std::filesystem::exists(store->fileURL()));
    EXPECT_FALSE(std::filesystem::exists(store->orgFileURL()));
    EXPECT_FALSE(store->hasPendingSave());
}

// Saves written by a real serial queue; the first write of the notes is held open until released.
class SlateBackgroundWriteTests : public SlateStoreFixture {
protected:
    SerialQueue writes{"slate-write-tests"};
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false; // a write is held open
    bool released = false;

    void SetUp() override {
        writeQueue = &writes;
        beforeWrite = [this](const std::filesystem::path& file) {
            if (file.filename() != SlateFiles::notesFile) return;
            std::unique_lock lock(mutex);
            if (released) return;
            holding = true;
            changed.notify_all();
            changed.wait(lock, [this] { return released; });
        };
        store = open();
    }
    void TearDown() override { release(); }

    void waitUntilHeld() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return holding; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

TEST_F(SlateBackgroundWriteTests, SavesMadeWhileAWriteRunsAreWrittenOnceMoreWithTheNewestStateAndTheQuitFlushWaitsForIt) {
    const Uuid id = store->newNote(); // its write is held open on the queue
    waitUntilHeld();
    store->rename(id, "during the write");
    store->update(id, "typed during the write");
    store->rename(id, "last");
    EXPECT_TRUE(store->hasPendingSave());
    release();
    EXPECT_TRUE(store->flushPendingSave());
    EXPECT_FALSE(store->hasPendingSave());
    EXPECT_EQ(notesWrites(), 2);
    EXPECT_EQ(notesOnDisk(), store->notes());
    EXPECT_EQ(open()->notes(), store->notes());
}

TEST_F(SlateBackgroundWriteTests, AStoreThatGoesWhileAWriteRunsStillHasItsLastStateWritten) {
    const Uuid id = store->newNote();
    waitUntilHeld();
    store->rename(id, "just before closing");
    const auto expected = store->notes();
    release();
    store.reset();
    writes.sync([] {});
    EXPECT_EQ(notesOnDisk(), expected);
}

} // namespace
} // namespace scrivet::testing
