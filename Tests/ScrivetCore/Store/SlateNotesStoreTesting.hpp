#pragma once
// A Slate notes store over a temporary folder on a manual clock, with a writer that counts the writes
// of each file and hooks that record what they were told, in order. Its saves are written at once on
// the calling thread (InlineQueue), so that these tests see each write where it is asked for; the
// tests of the background writes give the store a queue of their own.

#include "ScrivetCore/Store/SlateFiles.hpp"
#include "ScrivetCore/Store/SlateNotesStore.hpp"
#include "ScrivetCore/Store/StoreFiles.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace scrivet::testing {

// Runs what is posted at once, on the posting thread.
class InlineQueue final : public WorkQueue {
public:
    void post(std::function<void()> work) override { work(); }
    bool isCurrent() const override { return true; }
};

class SlateStoreFixture : public ::testing::Test {
protected:
    InlineQueue inlineWrites;
    testsupport::TemporaryDirectory folder;
    ManualClock clock{*Iso8601::parse("2026-03-01T12:00:00Z")};
    RunLoop mainQueue;
    std::map<std::string, int> writes; // by file name
    std::vector<std::string> hooks;    // "mutate", "delete <lower id>", "org", "collection-delete <id>"
    std::vector<std::string> syncs;    // "file" and "folder", in the order the durable landing synced them
    bool failFolderSync = false;
    bool failWrites = false;           // every write throws, as on a full disk
    WorkQueue* writeQueue = &inlineWrites;
    // Called at the start of every write, on the thread that writes.
    std::function<void(const std::filesystem::path& file)> beforeWrite;
    std::shared_ptr<SlateNotesStore> store;

    void SetUp() override { store = open(); }

    std::shared_ptr<SlateNotesStore> open() {
        SlateNotesStore::Options options;
        options.baseURL = folder.path();
        options.writeQueue = writeQueue;
        options.writer = [this](std::string_view data, const std::filesystem::path& file) {
            if (beforeWrite) beforeWrite(file);
            if (failWrites) throw std::runtime_error("disk full");
            ++writes[file.filename().string()];
            StoreFiles::writeAtomically(data, file);
        };
        options.syncer = [this](const std::filesystem::path& path, bool isFolder) {
            syncs.push_back(isFolder ? "folder" : "file");
            if (isFolder && failFolderSync) throw std::runtime_error("folder cannot be synced");
            isFolder ? AtomicFile::syncDirectory(path) : AtomicFile::syncFile(path);
        };
        auto opened = SlateNotesStore::create(std::move(options), clock, mainQueue);
        opened->onMutate = [this] { hooks.push_back("mutate"); };
        opened->onDelete = [this](const Uuid& id) { hooks.push_back("delete " + id.lowercaseString()); };
        opened->onOrgMutate = [this] { hooks.push_back("org"); };
        opened->onCollectionDelete = [this](const std::string& id) { hooks.push_back("collection-delete " + id); };
        return opened;
    }

    int notesWrites() { return writes[std::string(SlateFiles::notesFile)]; }
    int orgWrites() { return writes[std::string(SlateFiles::orgFile)]; }

    void advance(double seconds) {
        clock.advance(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)));
        mainQueue.runUntilIdle();
    }

    std::vector<SlateStore::Note> notesOnDisk() {
        const auto bytes = AtomicFile::read(folder.path() / SlateFiles::notesFile);
        return bytes ? SlateFiles::decodeNotes(*bytes) : std::vector<SlateStore::Note>{};
    }

    // A note as a file holds it, changed `modified` seconds after the reference date.
    static SlateStore::Note fileNote(std::string title, std::string text, double modified) {
        SlateStore::Note note;
        note.id = Uuid::random();
        note.title = std::move(title);
        note.text = std::move(text);
        note.createdAt = note.modifiedAt = *ReferenceDate::fromSeconds(modified);
        return note;
    }

    // Closes the store and empties its folder.
    void emptyFolder() {
        store.reset();
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path());
    }

    // Writes the store's files as given and opens a store over them.
    void openWith(const std::vector<SlateStore::Note>& notes, const std::vector<SlateCollectionRecord>& collections = {},
                  const std::vector<SlateNoteMeta>& rows = {}) {
        store.reset();
        folder.write(SlateFiles::notesFile, SlateFiles::encodeNotes(notes));
        folder.write(SlateFiles::orgFile, SlateFiles::encodeOrganisation(collections, SlateFiles::metaByNote(rows)));
        store = open();
        writes.clear();
    }

    // A note with text, made through the editor's operations.
    Uuid noteWith(const std::string& text) {
        const Uuid id = store->newNote();
        store->update(id, text);
        return id;
    }
};

} // namespace scrivet::testing
