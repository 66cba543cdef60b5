// "Add to Dictionary": the commit over a real store in a temporary folder, and the provider that takes
// requests at once and commits them on the main queue.

#include "ScrivetMac/Services/AddToDictionary.hpp"
#include "ScrivetMac/Services/DictionaryServiceProvider.hpp"

#include "ScrivetMac/Services/ServicesTesting.hpp"

#include "Support/FakePrimarySelection.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using testing::nothingToAdd;
using testing::Toast;
using testing::tooLong;

// Checks committing a term into a real store in a temporary folder, and the provider that defers
// that commit. ServicesWorld supplies the store, a main queue run by hand and two recorders:
// `toasts` gathers what showToast receives, `edits` the term-edit notifications. The direct tests
// call commit and look at the store straight away. The provider tests see no toast or entry until
// mainQueue.runUntilIdle() has run the queued commits.
class AddToDictionaryTest : public ::testing::Test, protected testing::ServicesWorld {
protected:
    void commit(const std::optional<std::string>& text) { AddToDictionary::commit(text, *store, showToast); }
};

TEST_F(AddToDictionaryTest, ANewTermIsAddedAsTheUsersOwnSavedAndAnnounced) {
    // Blanks, curly quotes, the full stop and the line break go because they sit at the edges; the
    // inner hyphen and apostrophe stay. The id is "term:" plus the lower-cased term, while
    // canonical keeps its capitals.
    commit("  “Zoë-Anne O'Brien.”\n");

    const std::string id = "term:zoë-anne o'brien";
    EXPECT_EQ(toasts, (std::vector<Toast>{{"Added “Zoë-Anne O'Brien” to dictionary", "checkmark"}}));
    const auto entry = store->dictionary.value()[EntryID(id)];
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->canonical, "Zoë-Anne O'Brien");
    EXPECT_EQ(entry->provenance, EntryProvenance::manual);
    EXPECT_DOUBLE_EQ(entry->score, 1.0);
    EXPECT_TRUE(entry->variants.empty());
    EXPECT_FALSE(entry->pinnedReplacement);
    // A new entry is announced once, as an edit whose old and new ids are the same.
    EXPECT_EQ(edits, (std::vector<NotificationCenter::UserInfo>{{{"old", id}, {"new", id}}}));
    // stored() loads the file again from disk, and the queue has not run since commit, so the save
    // must be done by the time commit returns.
    ASSERT_TRUE(stored(id)) << "dictionary.json holds the new term";
    EXPECT_EQ(stored(id)->canonical, "Zoë-Anne O'Brien");
}

TEST_F(AddToDictionaryTest, AnEntryOfTheSameIdIsReportedAndLeftAsItIs) {
    // A learned entry with its own case, variants and score: selecting it in any case changes nothing.
    auto dictionary = store->dictionary.value();
    dictionary.upsert(DictionaryEntry({.canonical = "VeloDrome",
                                       .variants = {"velo drome"},
                                       .provenance = EntryProvenance::learned,
                                       .score = 0.4}));
    // Setting the value this way writes no dictionary.json, which the last check of this test
    // relies on.
    store->dictionary.set(dictionary);
    const auto before = store->dictionary.value();

    // All three selections come down to the id "term:velodrome": "  VELODROME! " first loses its
    // blanks and exclamation mark, then its case. The toast quotes the spelling in the store, not
    // the selected one.
    for (const char* selection : {"Velodrome", "  VELODROME! ", "velodrome"}) {
        SCOPED_TRACE(selection);
        toasts.clear();
        commit(selection);
        EXPECT_EQ(toasts, (std::vector<Toast>{{"“VeloDrome” is already in your dictionary", "checkmark.circle"}}));
    }
    EXPECT_EQ(store->dictionary.value(), before);
    EXPECT_TRUE(edits.empty());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "dictionary.json")) << "nothing was written";
}

TEST_F(AddToDictionaryTest, RefusedSelectionsOnlyTellWhy) {
    struct Case {
        const char* name;
        std::optional<std::string> text;
        Toast toast;
    };
    // Text with nothing left after its edges are cleaned gets nothingToAdd. An inner line break
    // gets tooLong even with only two words, and 61 characters is one over the limit.
    const Case cases[] = {
        {"no plain text", std::nullopt, nothingToAdd},
        {"spaces", "   ", nothingToAdd},
        {"punctuation", "…!?", nothingToAdd},
        {"two lines", "two\nlines", tooLong},
        {"five words", "one two three four five", tooLong},
        {"61 characters", std::string(61, 'a'), tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        toasts.clear();
        commit(c.text);
        EXPECT_EQ(toasts, std::vector<Toast>{c.toast});
    }
    // One check after the loop is enough: an entry or edit left by any of the cases would still be
    // here.
    EXPECT_TRUE(store->dictionary.value().entries().empty());
    EXPECT_TRUE(edits.empty());
}

TEST_F(AddToDictionaryTest, ProviderTakesTheTextAtOnceAndCommitsOnTheMainQueueInOrder) {
    testsupport::FakePrimarySelection selection;
    selection.text = "Selected";
    DictionaryServiceProvider provider(*store, selection, mainQueue, showToast);

    provider.addToDictionary("Kubernetes");
    // Queued before the first commit has run. The dictionary is looked up at commit time, so this
    // one finds the entry the first has just made and reports it as present.
    provider.addToDictionary("Kubernetes");
    EXPECT_TRUE(toasts.empty()) << "the commit waits for the main queue";
    EXPECT_EQ(selection.reads, 0) << "a given text never reads the selection";

    mainQueue.runUntilIdle();
    EXPECT_EQ(toasts, (std::vector<Toast>{{"Added “Kubernetes” to dictionary", "checkmark"},
                                          {"“Kubernetes” is already in your dictionary", "checkmark.circle"}}));
}

TEST_F(AddToDictionaryTest, ProviderReadsThePrimarySelectionForAnEmptyTextWhenAsked) {
    testsupport::FakePrimarySelection selection;
    DictionaryServiceProvider provider(*store, selection, mainQueue, showToast);

    selection.text = "Ærøskøbing,";
    // An empty text makes the provider read the selection within this call and queue what it read.
    // The change on the next line therefore reaches neither the toast nor the store.
    provider.addToDictionary("");
    selection.text = "changed before the commit";
    EXPECT_EQ(selection.reads, 1);
    selection.text = std::nullopt;
    provider.addToDictionary(""); // nothing selected anywhere
    mainQueue.runUntilIdle();

    EXPECT_EQ(toasts, (std::vector<Toast>{{"Added “Ærøskøbing” to dictionary", "checkmark"}, nothingToAdd}));
    EXPECT_TRUE(store->dictionary.value()[EntryID("term:ærøskøbing")]);
}

TEST_F(AddToDictionaryTest, ACommitStillQueuedWhenTheProviderGoesIsDropped) {
    testsupport::FakePrimarySelection selection;
    auto provider = std::make_unique<DictionaryServiceProvider>(*store, selection, mainQueue, showToast);
    provider->addToDictionary("Kubernetes");
    // The store and the queue outlive the provider, so the missing toast and entry below can only
    // mean that the queued commit did nothing.
    provider.reset();
    mainQueue.runUntilIdle();
    EXPECT_TRUE(toasts.empty());
    EXPECT_TRUE(store->dictionary.value().entries().empty());
}

} // namespace
} // namespace scrivet
