// The dictionary page's rules without Qt: the three orders with their ties, the search over canonical
// forms and variants, the add form (trim, blank pieces, the common-word warning), the edit sheet
// (variants equal to the spelling dropped, the notices, the pin kept), the term flash on the manual
// clock and the fix-suggestion flow against fake actions.

#include "ScrivetMac/Dashboard/Pages/Dictionary/DictionaryPage.hpp"
#include "ScrivetMac/Dashboard/Pages/Dictionary/DictionarySuggestionsCard.hpp"

#include "ScrivetMac/Dashboard/Pages/Dictionary/DictionaryFakes.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/TermNotices.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

// Checks the dictionary page's logic at two levels: pure functions run over tables of input and
// expected output, and objects that keep state run inside fixtures. The store fixture works on a
// real AppStore in a temporary folder and records the edit and deletion notifications posted to
// its own centre. Waits rest on a manual clock and a run loop that the test drains itself, so
// nothing depends on real time. Replies to suggestion requests are held until the test calls the
// stored completion, so they can come late, out of order or after their flow is gone. Lists of
// entries are compared by spelling and order through this helper.
std::vector<std::string> canonicals(const std::vector<DictionaryEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& each : entries) out.push_back(each.canonical);
    return out;
}

// A dictionary as the store lists it (`UserDictionary::all`): ascending by spelling, case ignored.
DictionaryTermIndex indexOf(std::vector<DictionaryEntry> entries) {
    return DictionaryTermIndex(UserDictionary(std::move(entries)).allShared());
}

// --- Orders and search -----------------------------------------------------------------------------

TEST(DictionarySortTest, RawValuesAndTitlesInCaseOrder) {
    const std::vector<std::tuple<DictionarySort, std::string, std::string>> cases = {
        {DictionarySort::newest, "newest", "Newest"},
        {DictionarySort::alphabetical, "alphabetical", "A to Z"},
        {DictionarySort::learnedFirst, "learnedFirst", "Learned first"},
    };
    // Must stop the test on a mismatch, since the loop indexes both lists by the same number; it
    // also fails when an order is added without a row here.
    ASSERT_EQ(allDictionarySorts.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [sort, raw, name] = cases[i];
        EXPECT_EQ(allDictionarySorts[i], sort);
        EXPECT_EQ(toRaw(sort), raw);
        EXPECT_EQ(title(sort), name);
        EXPECT_EQ(fromRaw<DictionarySort>(raw), sort);
    }
    // Parsing is exact: a title, another case, another word style and the empty string all give no
    // value instead of a default order.
    for (const auto* unknown : {"Newest", "learned_first", "", "A to Z"}) EXPECT_EQ(fromRaw<DictionarySort>(unknown), std::nullopt) << unknown;
}

// Ties have to fall back to the store's order: alpha, Äpfel and beta share one instant, so under
// newest they stay in that sequence behind zeta and ahead of the kubernetes that is an hour older.
TEST(DictionarySortTest, EachOrderIsStableOverTheStoresAlphabeticalList) {
    const auto index = indexOf({
        termEntry("zeta", termDay + 1h),
        termEntry("Äpfel", termDay, EntryProvenance::learned),
        termEntry("beta", termDay),                              // same instant as Äpfel and alpha
        termEntry("alpha", termDay, EntryProvenance::imported),
        termEntry("Kubernetes", termDay + 2h, EntryProvenance::learned),
        termEntry("kubernetes", termDay - 1h),                   // equal but for case: the store's order stays
        termEntry("Zoë", termDay + 3h),
    });
    const auto listed = canonicals(index.entries());
    // The two spellings of Kubernetes differ only in case and their mutual order is left open, so
    // those two places are filled from the result itself. The others are fixed: Äpfel stands among
    // the a words, behind alpha because l comes before p, and not after z.
    ASSERT_EQ(listed, (std::vector<std::string>{"alpha", "Äpfel", "beta", listed[3], listed[4], "zeta", "Zoë"}));
    const std::string firstKube = listed[3], secondKube = listed[4];

    // Learned first makes two groups and sorts each by newest. The learned ones are Kubernetes at
    // +2h and Äpfel at 0h; then come Zoë at +3h, zeta at +1h, alpha and beta at 0h and kubernetes
    // at -1h. Only the alphabetical row needs the order read from the list, as dates separate the
    // two spellings elsewhere.
    const std::vector<std::pair<DictionarySort, std::vector<std::string>>> cases = {
        {DictionarySort::newest, {"Zoë", "Kubernetes", "zeta", "alpha", "Äpfel", "beta", "kubernetes"}},
        {DictionarySort::alphabetical, {"alpha", "Äpfel", "beta", firstKube, secondKube, "zeta", "Zoë"}},
        {DictionarySort::learnedFirst, {"Kubernetes", "Äpfel", "Zoë", "zeta", "alpha", "beta", "kubernetes"}},
    };
    for (const auto& [sort, expected] : cases) EXPECT_EQ(canonicals(visibleEntries(index, "", sort)), expected) << toRaw(sort);
}

TEST(DictionarySearchTest, MatchesCanonicalFormsAndVariantsWithoutFoldingAccents) {
    const auto index = indexOf({
        termEntry("Kubernetes", termDay, EntryProvenance::manual, {"cooper netties", "kuber nettis"}),
        termEntry("Zoë Müller", termDay + 1h),
        termEntry("Łódź", termDay + 2h, EntryProvenance::learned, {"wootch"}),
        termEntry("PostgreSQL 16", termDay + 3h, EntryProvenance::imported, {"post gress"}),
    });
    // The search is one piece of text looked up inside a spelling or variant, not a set of words:
    // "sql 1" matches across the space in "PostgreSQL 16". An entry found through a variant is
    // listed by its canonical form, as "gress" shows. Full lists run from +3h down to 0h.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"", {"PostgreSQL 16", "Łódź", "Zoë Müller", "Kubernetes"}},
        {" \t ", {"PostgreSQL 16", "Łódź", "Zoë Müller", "Kubernetes"}},   // blank: everything
        {"  KUBE ", {"Kubernetes"}},                                       // trimmed, case ignored
        {"NETTIS", {"Kubernetes"}},                                        // a variant alone
        {"gress", {"PostgreSQL 16"}},
        {"zoë", {"Zoë Müller"}},
        {"zoe", {}},                                                       // accents are not folded
        {"ZOE\xCC\x88", {"Zoë Müller"}},                                   // a decomposed ë is the same letter
        {"łÓDŹ", {"Łódź"}},
        {"sql 1", {"PostgreSQL 16"}},
        {"\xE2\x80\x8B", {}},
        {"nothing like it", {}},
    };
    // A search counts as blank only through spaces and tabs here: " \t " lists all four entries,
    // while the three-byte search near the end of the table is kept as text and finds none.
    for (const auto& [search, expected] : cases)
        EXPECT_EQ(canonicals(visibleEntries(index, search, DictionarySort::newest)), expected) << '"' << search << '"';
}

TEST(DictionarySearchTest, AnEmptyIndexListsNothing) {
    // A default-built index has to behave like one built from an empty list, so the page can
    // search before it holds a dictionary.
    EXPECT_TRUE(visibleEntries(DictionaryTermIndex{}, "", DictionarySort::alphabetical).empty());
    EXPECT_TRUE(visibleEntries(indexOf({}), "a", DictionarySort::learnedFirst).empty());
}

// --- The add form ----------------------------------------------------------------------------------

TEST(DictionaryAddFormTest, TheRiskyVariantIsTheFirstCommonPieceAsTyped) {
    // The text is cut at commas and the pieces are tried from left to right. "kubectl,  Water\t,
    // the" passes over kubectl and answers "Water", never reaching "the". The "water\n" row shows
    // that the word lookup tolerates a line break which the trimming leaves in the quoted piece.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"", std::nullopt},
        {"kubectl", std::nullopt},
        {"kubectl,  Water\t, the", "Water"},     // the first common piece, trimmed, in its own case
        {" , ,,the", "the"},                     // blank pieces never match
        {"ice cream, tessa late", std::nullopt}, // a piece of two words never warns
        {"ice cream,their", "their"},
        {"water\n", "water\n"},                  // line breaks are not trimmed from the quote
        {"Zoë, Müller", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(riskyVariant(text), expected) << '"' << text << '"';
}

// Only the variants are set and the term stays empty, so the warning cannot depend on it. The
// common word is recognised whatever its case, yet quoted as typed: "The".
TEST(DictionaryAddFormTest, TheWarningQuotesThePieceWhateverTheTermHolds) {
    DictionaryPageModel model;
    model.newVariants = "kubectl, The";
    EXPECT_EQ(model.commonWordWarning(),
              "“The” is a common word, so Velmora won’t blind-replace it — it’s only fixed when the AI is confident from "
              "context.");
    // The warning is worked out from the present text, so it goes as soon as the common word does,
    // with no reset by the caller.
    model.newVariants = "kubectl";
    EXPECT_EQ(model.commonWordWarning(), std::nullopt);
}

TEST(DictionaryAddFormTest, AdditionsTrimTheTermAndDropBlankPieces) {
    // A blank term gives no addition even when variants were typed. In the third row the variants
    // fall into eight pieces, of which five are blank; kube, cooper netties and the second kube
    // remain, since repeats are not merged at this step.
    const std::vector<std::tuple<std::string, std::string, std::optional<TermAddition>>> cases = {
        {"   ", "kube, netties", std::nullopt},
        {"", "", std::nullopt},
        {"\t Kubernetes  ", " ,kube,, \t ,cooper netties , kube,", TermAddition{"Kubernetes", {"kube", "cooper netties", "kube"}}},
        {"Zoë Müller", "", TermAddition{"Zoë Müller", {}}},
    };
    for (const auto& [term, variants, expected] : cases)
        EXPECT_EQ(termAddition(term, variants), expected) << '"' << term << "\" \"" << variants << '"';
}

// Members are destroyed in reverse order, so the store, declared after the folder, clock, queue
// and notification centre it was built with, goes before them. Keep that order when adding
// members.
class DictionaryStoreTest : public ::testing::Test {
protected:
    DictionaryStoreTest() {
        AppStore::Options options;
        // A folder below the temporary one, so that the failed-write test can remove it and put a
        // plain file in its place.
        options.baseURL = folder.path() / "store";
        store = std::make_unique<AppStore>(std::move(options), clock, mainQueue, notifications, Calendar::utc());
        notifications.addObserver(AppNotification::scrivetTermEditCommitted,
                                  NotificationCenter::Observer([this](const NotificationCenter::UserInfo& info) {
                                      edits.push_back(info);
                                  }));
        notifications.addObserver(AppNotification::scrivetTermDeleteRequested,
                                  NotificationCenter::ObjectObserver([this](const NotificationCenter::UserInfo&,
                                                                            const std::any& object) {
                                      // The pointer form of any_cast gives null for another type
                                      // instead of throwing, so a wrong object ends up as readable
                                      // text in the list and fails the comparison.
                                      const auto* id = std::any_cast<EntryID>(&object);
                                      deletions.push_back(id ? id->raw : "(not an EntryID)");
                                  }));
    }

    // Needs a dictionary of exactly one entry. The entry is copied into a static so that the
    // returned reference outlives the list it came from, but each call overwrites that same
    // object: a test that compares before and after has to take its own copy, as `const auto kept
    // = only()` does.
    const DictionaryEntry& only() const {
        EXPECT_EQ(store->dictionary.value().all().size(), 1u);
        static DictionaryEntry last;
        last = store->dictionary.value().all().front();
        return last;
    }

    testsupport::TemporaryDirectory folder;
    ManualClock clock;
    RunLoop mainQueue;
    NotificationCenter notifications;
    std::unique_ptr<AppStore> store;
    std::vector<NotificationCenter::UserInfo> edits;
    std::vector<std::string> deletions;
};

TEST_F(DictionaryStoreTest, AddingEmptiesTheFormAndABlankTermAddsNothing) {
    DictionaryPageModel model;
    model.newTerm = "  \t ";
    model.newVariants = "kube, netties";
    addTerm(model, *store);
    EXPECT_TRUE(store->dictionary.value().all().empty());
    // A refused addition leaves the form as typed, untrimmed, so the variants already entered are
    // not lost.
    EXPECT_EQ(model.newTerm, "  \t ");
    EXPECT_EQ(model.newVariants, "kube, netties");

    model.newTerm = " Kubernetes ";
    model.newVariants = " ,kube,, \t ,cooper netties ";
    addTerm(model, *store);
    EXPECT_EQ(only().canonical, "Kubernetes");
    EXPECT_EQ(only().variants, (std::vector<std::string>{"kube", "cooper netties"}));
    EXPECT_FALSE(only().pinnedReplacement);
    EXPECT_EQ(model.newTerm, "");
    EXPECT_EQ(model.newVariants, "");

    // The same term in another case joins the entry, whose spelling stays.
    model.newTerm = "KUBERNETES";
    model.newVariants = "k eights";
    addTerm(model, *store);
    EXPECT_EQ(only().canonical, "Kubernetes");
    // The new variant goes behind those the entry already had, which keep their order.
    EXPECT_EQ(only().variants, (std::vector<std::string>{"kube", "cooper netties", "k eights"}));
    // Three calls were made but only two posted, as the blank term never reached the store.
    ASSERT_EQ(edits.size(), 2u);
    // The id is built from the lowercased spelling, so KUBERNETES and Kubernetes are one identity
    // and the old and new ids agree.
    EXPECT_EQ(edits[1], (NotificationCenter::UserInfo{{"new", "term:kubernetes"}, {"old", "term:kubernetes"}}));
}

// --- The edit sheet --------------------------------------------------------------------------------

TEST(TermEditSheetTest, OpensWithTheEntryAndSavesOnlyVariantsThatDifferFromTheSpelling) {
    const auto sheet = TermEditSheet::opening(termEntry("Tessellate", termDay, EntryProvenance::learned, {"tess a late", "tesla"}));
    EXPECT_EQ(sheet.canonical, "Tessellate");
    EXPECT_EQ(sheet.variants, "tess a late, tesla");
    EXPECT_FALSE(sheet.confirmDelete);
    EXPECT_EQ(sheet.errorMessage, std::nullopt);

    // The saved list is expected also where saving is not possible, because savedVariants() does
    // not look at canSave().
    struct Case {
        std::string canonical;
        std::string variants;
        bool canSave;
        std::vector<std::string> saved;
    };
    // Variants are compared with the trimmed spelling, case ignored beyond ASCII too: "łÓDŹ" is
    // dropped for "Łódź". With a blank spelling there is nothing to equal, so "tessellate" stays
    // in the fourth row. Repeats such as "Tesla, Tesla" are kept both times.
    const std::vector<Case> cases = {
        {"Tessellate", " , Foo,,bar , ", true, {"Foo", "bar"}},
        {"Tessellate", "tessellate, tessa late, TESSELLATE ", true, {"tessa late"}},
        {" \tTessellate  ", "tessellate, Tesla, Tesla", true, {"Tesla", "Tesla"}},
        {" \t ", "tessellate", false, {"tessellate"}},
        {"", "", false, {}},
        {"Łódź", "łÓDŹ, wootch", true, {"wootch"}},
    };
    for (const auto& each : cases) {
        // Each case edits its own copy, so no text carries over from the case before.
        auto edited = sheet;
        edited.canonical = each.canonical;
        edited.variants = each.variants;
        EXPECT_EQ(edited.canSave(), each.canSave) << '"' << each.canonical << '"';
        EXPECT_EQ(edited.savedVariants(), each.saved) << '"' << each.variants << '"';
    }
}

TEST(TermEditSheetTest, TheWarningNamesTheFirstCommonWordAndWordsItsOwnWay) {
    auto sheet = TermEditSheet::opening(termEntry("Tessellate", termDay));
    // The piece of two words is passed over and "Water" is named before "the", as in the add form;
    // only the sentence around the quoted word differs.
    sheet.variants = "tessa late, Water, the";
    EXPECT_EQ(sheet.commonWordWarning(),
              "“Water” is a common word, so Velmora never blind-replaces it — it’s only corrected when the AI is "
              "confident from context.");
    // The warning is advice and does not block saving.
    EXPECT_TRUE(sheet.canSave());
    sheet.variants = "tessa late";
    EXPECT_EQ(sheet.commonWordWarning(), std::nullopt);
}

TEST_F(DictionaryStoreTest, ACaseOnlyEditKeepsTheIdentityAndThePin) {
    store->addManualTerm("tessellate", {"tessa late"}, true);
    // Adding a term posts an edit as well, so the list is emptied to leave only what the sheet's
    // save posts.
    edits.clear();
    auto sheet = TermEditSheet::opening(only());
    sheet.canonical = " Tessellate ";
    // The first piece equals the new spelling apart from case and is dropped, leaving two variants
    // to save.
    sheet.variants = "tessellate, tessa late, tesla";
    ASSERT_TRUE(sheet.save(*store, notifications));
    EXPECT_EQ(only().canonical, "Tessellate");
    EXPECT_EQ(only().variants, (std::vector<std::string>{"tessa late", "tesla"}));
    EXPECT_TRUE(only().pinnedReplacement) << "a pinned term stays pinned";
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0], (NotificationCenter::UserInfo{{"new", "term:tessellate"}, {"old", "term:tessellate"}}));

    // An unchanged save changes nothing of the entry.
    const auto before = only();
    // With the clock an hour further on, a save that stamped a new date on the entry would make
    // the comparison below fail.
    clock.advance(1h);
    auto again = TermEditSheet::opening(before);
    ASSERT_TRUE(again.save(*store, notifications));
    EXPECT_EQ(only(), before);
}

TEST_F(DictionaryStoreTest, ASaveThatTheStoreRefusesKeepsTheSheetOpenAndPostsNothing) {
    store->addManualTerm("Kubernetes", {}, false);
    edits.clear();
    const auto kept = only();

    auto renamed = TermEditSheet::opening(kept);
    renamed.canonical = "Kubernetes Engine"; // a new identity, and no rename gate admits it
    EXPECT_FALSE(renamed.save(*store, notifications));
    // The message is spelled out once here, which pins the wording of the constant that the last
    // case compares with.
    EXPECT_EQ(renamed.errorMessage, "Couldn’t save safely. The existing term was kept; please try again.");
    // The typed spelling stays in the sheet after the refusal, so the user can correct it or try
    // again.
    EXPECT_EQ(renamed.canonical, "Kubernetes Engine");
    EXPECT_EQ(only(), kept);

    auto blank = TermEditSheet::opening(kept);
    blank.canonical = "  ";
    EXPECT_FALSE(blank.save(*store, notifications));
    EXPECT_EQ(blank.errorMessage, std::nullopt) << "a disabled Save does nothing";

    // Sets the store's value directly, without any deletion request, to stand for a change made
    // behind the sheet's back. The sheet still opens from the copied entry, and only its save
    // finds that the term is gone.
    store->dictionary.set(UserDictionary{}); // deleted elsewhere while the sheet was open
    auto gone = TermEditSheet::opening(kept);
    EXPECT_FALSE(gone.save(*store, notifications));
    EXPECT_EQ(gone.errorMessage, TermEditSheet::saveFailure);
    // None of the three failed saves may announce an edit, since listeners would then act on a
    // change that never took place.
    EXPECT_TRUE(edits.empty());
}

TEST_F(DictionaryStoreTest, AFailedWriteIsLoggedAndTheTermStillShows) {
    // The store's folder turned into a file: every write fails, for root too.
    const auto base = folder.path() / "store";
    // The store was already built on this folder, so the failure strikes at the next write and not
    // when the store opens.
    std::filesystem::remove_all(base);
    std::ofstream(base) << "not a folder";
    ScopedMemoryLog log;

    DictionaryPageModel model;
    model.newTerm = "Zoë Müller";
    addTerm(model, *store);
    // The value in memory changes even though the write fails, so the page shows the term until
    // the store is read again.
    EXPECT_EQ(only().canonical, "Zoë Müller");
    EXPECT_EQ(log.sink().messages("dictionary").size(), 1u);
    EXPECT_TRUE(log.sink().contains("dictionary write failed"));

    auto sheet = TermEditSheet::opening(only());
    sheet.variants = "zoe mueller";
    // True means that the store accepted the edit, not that it reached the disk: the sheet closes
    // and the failure appears only in the log, one message for each write.
    EXPECT_TRUE(sheet.save(*store, notifications));
    EXPECT_EQ(only().variants, std::vector<std::string>{"zoe mueller"});
    EXPECT_EQ(log.sink().messages("dictionary").size(), 2u);
}

TEST_F(DictionaryStoreTest, DeletionsAskTheApplicationWithTheEntryId) {
    store->addManualTerm("Łódź", {}, false);
    const auto sheet = TermEditSheet::opening(only());
    sheet.confirmDeletion(notifications);
    // The request needs only an id: no entry for this one exists in the store, and it is posted
    // all the same.
    requestTermDeletion(notifications, EntryID("term:zoë"));
    // The id lowercases letters beyond ASCII too, so "Łódź" is asked for as "term:łódź".
    EXPECT_EQ(deletions, (std::vector<std::string>{"term:łódź", "term:zoë"}));
    EXPECT_EQ(store->dictionary.value().all().size(), 1u) << "the page removes nothing itself";
}

// --- The highlight flash ---------------------------------------------------------------------------

class HighlightFlashTest : public ::testing::Test {
protected:
    // The clock has to move first: work that has become due is only run when the queue is drained
    // afterwards.
    void advance(Duration by) {
        clock.advance(by);
        mainQueue.runUntilIdle();
    }

    ManualClock clock;
    RunLoop mainQueue;
    DashboardRouter router;
    // The first two spellings differ only in case, so a match that ignored case would answer 0
    // where the tests expect 1.
    std::vector<DictionaryEntry> visible{termEntry("zoë müller", termDay), termEntry("Zoë Müller", termDay), termEntry("Łódź", termDay)};
};

TEST_F(HighlightFlashTest, FindsTheExactTermAndClearsItAfterTheWait) {
    HighlightFlash flash(router, clock, mainQueue);
    // With no highlighted term in the router there is nothing to look for, whatever is visible.
    EXPECT_EQ(flash.flashHighlightIfNeeded(visible), std::nullopt);

    router.setHighlightTerm("ZOË MÜLLER"); // no exact match: nothing scrolls, the term stays
    EXPECT_EQ(flash.flashHighlightIfNeeded(visible), std::nullopt);
    // Well past the length of a flash, which shows that a term without a match starts no wait that
    // could clear it.
    advance(5s);
    EXPECT_EQ(router.highlightTerm(), "ZOË MÜLLER");

    router.setHighlightTerm("Zoë Müller");
    // The answer is the place in the visible list, counted from zero, so it holds only for the
    // list that was passed in.
    EXPECT_EQ(flash.flashHighlightIfNeeded(visible), 1u);
    // Brackets the wait to the millisecond: the term is still set after 1199 ms and gone at 1200
    // ms.
    advance(1199ms);
    EXPECT_EQ(router.highlightTerm(), "Zoë Müller");
    advance(1ms);
    EXPECT_EQ(router.highlightTerm(), std::nullopt);
}

TEST_F(HighlightFlashTest, AClearErasesOnlyTheTermItFlashed) {
    HighlightFlash flash(router, clock, mainQueue);
    router.setHighlightTerm("Zoë Müller");
    ASSERT_EQ(flash.flashHighlightIfNeeded(visible), 1u);
    advance(600ms);
    router.setHighlightTerm("Łódź"); // a newer term within the first wait
    ASSERT_EQ(flash.flashHighlightIfNeeded(visible), 2u);
    // The clock now stands at 1200 ms, when the first flash ends. The second began at 600 ms and
    // ends at 1800 ms, so at this point the router has to hold the newer term still.
    advance(600ms);
    EXPECT_EQ(router.highlightTerm(), "Łódź") << "the first flash's end leaves the newer term";
    advance(600ms);
    EXPECT_EQ(router.highlightTerm(), std::nullopt);
}

TEST_F(HighlightFlashTest, AWaitCutShortClearsItsTermAtOnce) {
    {
        // The inner scope destroys the flash in the middle of its wait; its end must clear the
        // term itself, or the router would go on holding a highlight that nobody removes.
        HighlightFlash flash(router, clock, mainQueue);
        router.setHighlightTerm("Łódź");
        ASSERT_EQ(flash.flashHighlightIfNeeded(visible), 2u);
    }
    EXPECT_EQ(router.highlightTerm(), std::nullopt);
    advance(2s); // nothing left to fire
}

// --- Fix suggestions -------------------------------------------------------------------------------

class FixSuggestionsFlowTest : public ::testing::Test {
protected:
    FixSuggestionsFlowTest() { actions.owner = ada; }

    // Gives a flow that has asked once and received all three suggestions. The fetch count is
    // taken first because the fake keeps the requests of earlier flows in the same test, and the
    // newest one is answered at once with a null exception, which means success.
    std::shared_ptr<FixSuggestionsFlow> loadedFlow() {
        auto flow = FixSuggestionsFlow::make(&actions, clock, mainQueue, [this] { ++changes; });
        const auto fetched = actions.fetches.size();
        flow->loadFixSuggestions();
        EXPECT_EQ(actions.fetches.size(), fetched + 1);
        actions.fetches.back().second(suggestions, nullptr);
        return flow;
    }
    void advance(Duration by) {
        clock.advance(by);
        mainQueue.runUntilIdle();
    }

    const DictionaryFixOwner ada{"user-ada", "5B3F0C1E-0000-4000-8000-000000000001"};
    const DictionaryFixOwner bea{"user-bea", "5B3F0C1E-0000-4000-8000-000000000002"};
    // One suggestion of each kind, and the tests refer to them by id and position: s1 is a
    // spelling, s2 a duplicate and s3 an everyday word.
    const std::vector<DictionaryFixSuggestion> suggestions{
        fixSuggestion("s1", "Kubernets", DictionaryFixSuggestion::Spelling{"Kubernetes"}),
        fixSuggestion("s2", "kubernetes", DictionaryFixSuggestion::Duplicate{"Kubernetes"}),
        fixSuggestion("s3", "water", DictionaryFixSuggestion::Everyday{}),
    };
    FakeFixActions actions;
    ManualClock clock;
    RunLoop mainQueue;
    int changes = 0;
};

TEST_F(FixSuggestionsFlowTest, LoadsForTheLiveOwnerAndKeepsWhatItHeldWhenAFetchFails) {
    auto flow = loadedFlow();
    EXPECT_EQ(actions.fetches[0].first, ada);
    EXPECT_EQ(flow->state().items, suggestions);
    EXPECT_EQ(flow->state().visibleItems(ada), suggestions);

    flow->loadFixSuggestions();
    // The exception decides and not the list: the empty list passed with it must not be taken for
    // "no suggestions".
    actions.fetches.back().second({}, std::make_exception_ptr(CancellationError()));
    EXPECT_EQ(flow->state().items, suggestions) << "a failed fetch changes nothing";

    // The first of two loads is dropped; a list that arrives after the account changed is dropped, and
    // no row of the earlier account stays.
    flow->loadFixSuggestions();
    flow->loadFixSuggestions();
    // Request 0 came from loadedFlow() and request 1 failed above, so 2 and 3 are the two loads
    // just started. Request 2 is answered first but is no longer the latest, so its single row
    // must not appear.
    actions.fetches[2].second({suggestions[0]}, nullptr);
    actions.fetches[3].second({suggestions[2]}, nullptr);
    EXPECT_EQ(flow->state().items, (std::vector<DictionaryFixSuggestion>{suggestions[2]}));
    flow->loadFixSuggestions();
    // The request went out for ada and its list arrives when the live owner is bea, so the rows
    // are dropped and the state moves on to bea, empty.
    actions.owner = bea;
    actions.fetches.back().second(suggestions, nullptr);
    EXPECT_TRUE(flow->state().items.empty());
    EXPECT_EQ(flow->state().owner, bea);

    // No owner: nothing is fetched and nothing shows.
    actions.owner = std::nullopt;
    // Loading without an owner has to clear the state by itself, since no reply will come to do
    // it.
    const auto fetched = actions.fetches.size();
    flow->loadFixSuggestions();
    EXPECT_EQ(actions.fetches.size(), fetched);
    EXPECT_TRUE(flow->state().items.empty());
}

TEST_F(FixSuggestionsFlowTest, OneAnswerAtATimeAndAStaleRowGoesAfterItsNoteShowed) {
    auto flow = loadedFlow();
    flow->answerFixSuggestion("s1", DictionaryFixAnswer::fix);
    EXPECT_EQ(flow->state().busyID, "s1");
    // Both of these calls come while s1 is unanswered, so neither reaches the actions; the single
    // recorded answer proves it.
    flow->answerFixSuggestion("s2", DictionaryFixAnswer::delete_); // while one is in flight: nothing
    flow->answerFixSuggestion("nope", DictionaryFixAnswer::keep);
    ASSERT_EQ(actions.answers.size(), 1u);
    EXPECT_EQ(actions.answers[0].answer, DictionaryFixAnswer::fix);
    EXPECT_EQ(actions.answers[0].owner, ada);

    // A stale reply frees the flow for the next answer at once, while its row stays with the note
    // for 2.5 seconds: still three rows at 2499 ms and two at 2500 ms, the note leaving with the
    // row.
    actions.answers[0].done("stale", nullptr);
    EXPECT_EQ(flow->state().busyID, std::nullopt);
    EXPECT_EQ(flow->state().notes.at("s1"), DictionaryFixSuggestionsState::staleNote);
    advance(2499ms);
    EXPECT_EQ(flow->state().items.size(), 3u);
    advance(1ms);
    EXPECT_EQ(flow->state().items.size(), 2u);
    EXPECT_EQ(flow->state().notes.count("s1"), 0u);

    // A failure keeps the row with its note; it can be answered again, and "deleted" removes it.
    flow->answerFixSuggestion("s2", DictionaryFixAnswer::delete_);
    // Position 1 is right because the ignored calls above were never recorded. As with a fetch,
    // the exception marks the failure and the reply text counts for nothing.
    actions.answers[1].done("", std::make_exception_ptr(std::runtime_error("offline")));
    EXPECT_EQ(flow->state().notes.at("s2"), DictionaryFixSuggestionsState::errorNote);
    flow->answerFixSuggestion("s2", DictionaryFixAnswer::delete_);
    // The third entry shows that the failure released busyID; otherwise the repeated answer would
    // have been ignored like the ones above.
    ASSERT_EQ(actions.answers.size(), 3u);
    // Unlike a stale reply, this one removes the row at once, with no wait on the clock, and only
    // s3 is left.
    actions.answers[2].done("deleted", nullptr);
    EXPECT_EQ(flow->state().items, (std::vector<DictionaryFixSuggestion>{suggestions[2]}));
}

TEST_F(FixSuggestionsFlowTest, AReplyAfterTheOwnerChangedOrTheFlowWentChangesNothing) {
    auto flow = loadedFlow();
    flow->answerFixSuggestion("s3", DictionaryFixAnswer::keep);
    // The account changes while the answer is on its way, so the reply is checked against the live
    // owner and not against the one it was sent for.
    actions.owner = bea;
    actions.answers[0].done("stale", nullptr);
    EXPECT_TRUE(flow->state().items.empty()) << "nothing of the earlier account stays";
    EXPECT_EQ(flow->state().owner, bea);
    EXPECT_EQ(flow->state().busyID, std::nullopt);
    EXPECT_TRUE(flow->state().notes.empty());
    advance(3s); // and no removal was scheduled for it

    // The router's owner changed: the rows go at once.
    actions.owner = ada;
    flow = loadedFlow();
    // Read after the load, whose own changes would otherwise be counted with the one that bind()
    // reports.
    const int before = changes;
    // The actions still name ada here, so the rows go because of the owner passed in, without
    // waiting for a fetch or a reply.
    flow->bind(bea);
    EXPECT_TRUE(flow->state().items.empty());
    EXPECT_EQ(changes, before + 1);

    actions.owner = ada;
    flow = loadedFlow();
    flow->answerFixSuggestion("s1", DictionaryFixAnswer::keep);
    // Taken out before the flow is released, so that the reply can be sent once the test no longer
    // holds the flow.
    auto done = std::move(actions.answers.back().done);
    flow.reset();
    done("stale", nullptr); // the page went: nothing to report to
    // Passes the 2.5 seconds of a stale note, in case the late reply had scheduled a removal.
    advance(3s);
}

TEST_F(FixSuggestionsFlowTest, WithoutActionsNothingIsLoadedOrAnswered) {
    auto flow = FixSuggestionsFlow::make(nullptr, clock, mainQueue, [this] { ++changes; });
    flow->loadFixSuggestions();
    flow->answerFixSuggestion("s1", DictionaryFixAnswer::fix);
    // Both calls return with the state as it was first built, and the change callback never runs,
    // so a page without actions is not redrawn for them.
    EXPECT_EQ(flow->state(), DictionaryFixSuggestionsState{});
    EXPECT_EQ(changes, 0);
}

// --- The fix-suggestion card -----------------------------------------------------------------------

TEST(DictionarySuggestionsCardTest, RowsFollowTheStateWithTheButtonsOfTheirKind) {
    DictionarySuggestionsCard card;
    card.state.owner = DictionaryFixOwner{"user-ada", "G1"};
    card.state.items = {fixSuggestion("s1", "Kubernets", DictionaryFixSuggestion::Spelling{"Kubernetes"}),
                        fixSuggestion("s2", "kubernetes", DictionaryFixSuggestion::Duplicate{"Kubernetes"}),
                        fixSuggestion("s3", "water", DictionaryFixSuggestion::Everyday{})};
    // Notes are looked up by the id of an item, so the one for "gone" belongs to no row and is
    // left out.
    card.state.notes = {{"s2", std::string(DictionaryFixSuggestionsState::errorNote)}, {"gone", "never shown"}};
    const std::vector<FixSuggestionButton> fixKeepDelete = {{"Fix", DictionaryFixAnswer::fix, true},
                                                            {"Keep", DictionaryFixAnswer::keep, false},
                                                            {"Delete", DictionaryFixAnswer::delete_, false}};
    const std::vector<FixSuggestionButton> deleteKeep = {{"Delete", DictionaryFixAnswer::delete_, true},
                                                         {"Keep", DictionaryFixAnswer::keep, false}};
    // Only a spelling suggestion fills the third field with its correction and offers Fix. The
    // other two kinds explain themselves in a sentence instead and put Delete before Keep. A note
    // sits beside that sentence and does not replace it, as the s2 row shows.
    const std::vector<FixSuggestionRow> expected = {
        {"s1", "Kubernets", "Kubernetes", std::nullopt, std::nullopt, fixKeepDelete},
        {"s2", "kubernetes", std::nullopt, "Same as Kubernetes.", "Couldn't save that. Try again.", deleteKeep},
        {"s3", "water", std::nullopt, "Common word; may not need a dictionary entry.", std::nullopt, deleteKeep},
    };
    EXPECT_EQ(card.rows(), expected);
    EXPECT_TRUE(card.controlsEnabled());
    EXPECT_EQ(card.secondaryOpacity(), 1.0);

    // busyID names one row but the switch holds for the whole card, in line with the flow, which
    // takes no second answer while one is out.
    card.state.busyID = "s3"; // one answer in flight disables every row
    EXPECT_FALSE(card.controlsEnabled());
    EXPECT_EQ(card.secondaryOpacity(), 0.4);
}

} // namespace
} // namespace scrivet
