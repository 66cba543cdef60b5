// The library's queries over small stores written as files: search, library order, scopes, collection
// look-up and the title a note shows.

#include "SlateNotesStoreTesting.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <gmock/gmock.h>

namespace scrivet::testing {
namespace {

using ::testing::ElementsAreArray;
using Scope = SlateStore::LibraryScope;
using SlateLibraryTests = SlateStoreFixture;

// Reads the stored title field, not the derived one, and keeps the order it is given, so a test
// that compares these lists checks the sort order as well as the membership.
std::vector<std::string> titlesOf(const std::vector<const SlateStore::Note*>& notes) {
    std::vector<std::string> titles;
    for (const auto* note : notes) titles.push_back(note->title);
    return titles;
}

// Builds one metadata row, keyed by the note's id in lower case. Passing nullopt as the collection
// leaves the note unfiled. The initializer is positional, so its values must stay in the order of
// SlateNoteMeta's fields; all three times are the epoch.
SlateNoteMeta row(const Uuid& note, std::optional<std::string> collection, bool pinned, bool archived) {
    return {note.lowercaseString(), std::move(collection), SlateNoteMeta::epoch, pinned, SlateNoteMeta::epoch,
            archived, SlateNoteMeta::epoch};
}

TEST_F(SlateLibraryTests, SearchFoldsCaseAndCanonicalFormsButKeepsAccentsAndTrimsOnlyBlanks) {
    // Newest first, so that each expected list reads in stored order.
    openWith({
        fileNote("Résumé draft", "for the job", 60),                    // precomposed é
        fileNote("notes", "Re\u0301sume\u0301 for Zoë", 50),             // e + U+0301
        fileNote("resume plain", "", 40),
        fileNote("Plan", "line one\nline two", 30),
        fileNote("dots", "Q\u0307 has no composed form", 20),
        fileNote("STRASSE", "", 10),
    });
    // A match may lie in the title or the text. "e" finds "Résumé draft" only through "the" in its
    // text, because é does not count as e. "straße" finds "STRASSE" because case folding turns ß
    // into ss, which a letter-by-letter lowering would miss. A query of blanks alone is trimmed to
    // nothing and lists every note.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"RÉSUMÉ", {"Résumé draft", "notes"}},
        {"re\u0301sume\u0301", {"Résumé draft", "notes"}},
        {"résumé", {"Résumé draft", "notes"}},
        {"resume", {"resume plain"}}, // no accent: the accented word is not found
        {"e", {"Résumé draft", "notes", "resume plain", "Plan", "dots", "STRASSE"}},
        {"\u3000\u00A0 plan\t\u2003", {"Plan"}}, // Unicode spaces and tabs trimmed
        {"one\n", {"Plan"}},                     // a line feed is kept and must match
        {"two\n", {}},
        {"q", {}},         // the mark belongs to the letter: no match ending inside it
        {"q\u0307", {"dots"}},
        {"zoË", {"notes"}},
        {"straße", {"STRASSE"}},
        {" \t ", {"Résumé draft", "notes", "resume plain", "Plan", "dots", "STRASSE"}},
        {"Untitled", {}},
    };
    for (const auto& [query, expected] : cases)
        EXPECT_THAT(titlesOf(store->displayNotes(query)), ElementsAreArray(expected)) << query;
}

// One note is changed in several ways with searches in between, so search data kept from an
// earlier query and not refreshed would make a later expectation fail.
TEST_F(SlateLibraryTests, SearchSeesEveryEditRenamePullAndDeletionSinceTheLastSearch) {
    const Uuid id = noteWith("crème brûlée");
    EXPECT_EQ(store->displayNotes("CRÈME").size(), 1u);
    store->update(id, "tarte tatin");
    EXPECT_TRUE(store->displayNotes("crème").empty());
    EXPECT_EQ(store->displayNotes("TATIN").size(), 1u);
    store->rename(id, "Desserts");
    EXPECT_EQ(store->displayNotes("dessert").size(), 1u);
    auto records = store->syncRecords();
    records[0].title = "Pâtisserie";
    // Dating the record one second after the store's own copy makes the pulled title the newer of
    // the two when they are merged.
    records[0].modifiedAt += std::chrono::seconds(1);
    store->applySyncMerge(records);
    EXPECT_TRUE(store->displayNotes("dessert").empty());
    EXPECT_EQ(store->displayNotes("PÂTISSERIE").size(), 1u);
    store->deleteNote(id);
    const Uuid again = noteWith("tarte");
    // The deleted note's text was "tarte tatin", so "tatin" must now find nothing, while "tarte",
    // which both texts contain, must lead to the new note's id.
    EXPECT_EQ(store->displayNotes("tatin").size(), 0u);
    EXPECT_EQ(store->displayNotes("tarte").front()->id, again);
}

TEST_F(SlateLibraryTests, PinnedNotesComeFirstThenTheLatestChangeThenStoredOrder) {
    const auto yearAgo = fileNote("pinned a year ago", "", 0);
    const auto tieFirst = fileNote("tie stored first", "", 1000);
    const auto newest = fileNote("newest", "", 2000);
    const auto tieSecond = fileNote("tie stored second", "", 1000);
    const auto archived = fileNote("archived", "", 3000);
    // The pinned note has the lowest time, 0, and still comes first. Notes without a row count as
    // neither pinned nor archived. The archived note, at 3000, is listed because a query without a
    // scope includes archived notes, unlike Scope::all() in the next test.
    openWith({yearAgo, tieFirst, newest, tieSecond, archived}, {},
             {row(yearAgo.id, std::nullopt, true, false), row(archived.id, std::nullopt, false, true)});
    EXPECT_THAT(titlesOf(store->displayNotes("")),
                ElementsAreArray({"pinned a year ago", "archived", "newest", "tie stored first", "tie stored second"}));

    // Stored order decides ties whatever order the notes came in.
    openWith({tieSecond, tieFirst});
    EXPECT_THAT(titlesOf(store->displayNotes("tie")), ElementsAreArray({"tie stored second", "tie stored first"}));
}

TEST_F(SlateLibraryTests, EachScopeKeepsItsNotesAndACollectionThatIsGoneCountsAsUnfiled) {
    const std::string home = Uuid::random().lowercaseString();
    const auto loose = fileNote("loose", "", 50);
    const auto filed = fileNote("filed", "", 40);
    const auto orphan = fileNote("orphan", "", 30);
    const auto shelved = fileNote("shelved", "", 20);
    openWith({loose, filed, orphan, shelved}, {{home, "Home", SlateNoteMeta::epoch}},
             {row(filed.id, home, false, false), row(orphan.id, Uuid::random().lowercaseString(), false, false),
              row(shelved.id, home, true, true)});
    // Being archived outweighs the rest: "shelved" is pinned and filed under home, yet appears
    // only in the archived scope. "orphan" names a random collection id that the store does not
    // hold, so it joins "loose" in the inbox.
    const std::vector<std::pair<Scope, std::vector<std::string>>> cases = {
        {Scope::all(), {"loose", "filed", "orphan"}},
        {Scope::inbox(), {"loose", "orphan"}},
        {Scope::archived(), {"shelved"}},
        {Scope::collection(home), {"filed"}},
        {Scope::collection(Text::uppercased(home)), {}}, // stored ids are lower case: compared exactly
        {Scope::collection("nowhere"), {}},
    };
    for (const auto& [scope, expected] : cases)
        EXPECT_THAT(titlesOf(store->displayNotes("", scope)), ElementsAreArray(expected)) << scope.value.index();
    EXPECT_THAT(titlesOf(store->displayNotes("o", Scope::inbox())), ElementsAreArray({"loose", "orphan"}));

    // Look-up by id accepts upper case, unlike the collection scope above. The assertion stops the
    // test here on failure, since the next line dereferences the result.
    ASSERT_TRUE(store->collection(Text::uppercased(home)));
    EXPECT_EQ(store->collection(Text::uppercased(home))->name, "Home");
    EXPECT_FALSE(store->collection("nowhere"));
    EXPECT_EQ(Scope::collection(home), Scope::collection(home));
    EXPECT_NE(Scope::collection(home), Scope::inbox());

    // Reopening with nothing also drops the home collection, so its scope must give an empty list
    // and its look-up no result.
    openWith({});
    for (const auto& scope : {Scope::all(), Scope::inbox(), Scope::archived(), Scope::collection(home)})
        EXPECT_TRUE(store->displayNotes("", scope).empty());
    EXPECT_FALSE(store->collection(home));
}

TEST_F(SlateLibraryTests, TheDerivedTitleIsTheTrimmedTitleElseTheFirstLineCutToFortyCharactersElseUntitled) {
    // Both strings show that the limit counts characters as a reader sees them, not bytes or code
    // points. An e with its combining accent takes 1 + 2 = 3 bytes, so 40 of the 45 fill 120
    // bytes. A flag is two code points of 4 bytes each, so 40 of the 41 fill 320 bytes; counting
    // code points would stop after 20 flags.
    std::string decomposed;
    for (int i = 0; i < 45; ++i) decomposed += "e\u0301";
    std::string flags;
    for (int i = 0; i < 41; ++i) flags += "🇫🇷";
    // In the row of 39 a's, the cut at 40 characters ends on the space, which is then trimmed
    // away, leaving 39. The bytes C2 85 are U+0085, a line break that ends "first" just as a line
    // feed would.
    const struct {
        std::string title;
        std::string text;
        std::string expected;
    } cases[] = {
        {"  word\t", "ignored", "word"},
        {"\u3000Word\u00A0", "", "Word"},
        {"", "\n\n   indented line\nnext", "indented line"},
        {"", std::string("\r\n\u2028 \u2029\v") + "first" + "\xC2\x85" + "second", "first"},
        {"", std::string(39, 'a') + " " + std::string(20, 'b'), std::string(39, 'a')},
        {"", std::string(60, 'c'), std::string(40, 'c')},
        {"", decomposed, decomposed.substr(0, 40 * 3)},
        {"", flags, flags.substr(0, 40 * 8)},
        {" \t", "  \n\t\n\u3000", "Untitled"},
        {"", "", "Untitled"},
    };
    for (const auto& c : cases) {
        // The title depends on the note alone, so a note built by hand is enough and no store is
        // opened.
        SlateStore::Note note;
        note.title = c.title;
        note.text = c.text;
        EXPECT_EQ(SlateStore::derivedTitle(note), c.expected) << c.title << "|" << c.text;
    }
}

} // namespace
} // namespace scrivet::testing
