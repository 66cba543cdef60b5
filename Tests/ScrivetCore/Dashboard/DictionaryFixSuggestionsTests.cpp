// The fix-suggestion card's state: owner binding across sign-out and a new session generation, late
// replies of another owner, the one answer in flight, the notes kept only for listed rows, the exact
// "stale" status; the rows' captions, the answers' raw values and which statuses change the
// dictionary; and the backend row rule the list is read with.

#include "ScrivetCore/Dashboard/DictionaryFixSuggestions.hpp"

#include "ScrivetCore/AccountData/SupabaseSync.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using State = DictionaryFixSuggestionsState;
using Finish = State::Finish;

// The three owners overlap on purpose: zoe and bjorn differ only in the first field, zoe and
// zoeLater only in the second. Comparing just one of the two fields would make one of the pairs
// look like the same owner.
const DictionaryFixOwner zoe{"u-zoë", "6F9619FF-8B86-D011-B42D-00C04FC964FF"};
const DictionaryFixOwner zoeLater{"u-zoë", "0B1E8A2C-1111-4D6C-9C3A-5E1F2A3B4C5D"};
const DictionaryFixOwner bjorn{"u-björn", "6F9619FF-8B86-D011-B42D-00C04FC964FF"};

DictionaryFixSuggestion spelling(std::string id, std::string canonical, std::string fixedText) {
    return {std::move(id), std::move(canonical), DictionaryFixSuggestion::Spelling{std::move(fixedText)}};
}

// One row of each kind, in a fixed order. The tests below build their expected lists from list[0],
// list[1] and list[2], so a row added or moved here changes what they check.
const std::vector<DictionaryFixSuggestion> list = {
    spelling("s1", "Kubernets", "Kubernetes"),
    {"s2", "Zoe Muller", DictionaryFixSuggestion::Duplicate{"Zoë Müller"}},
    {"s3", "because", DictionaryFixSuggestion::Everyday{}},
};

// A state bound to Zoë with the list loaded.
State loadedState() {
    State state;
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a value and
    // so compile only in functions returning void.
    EXPECT_TRUE(state.loaded(list, zoe, zoe));
    return state;
}

TEST(DictionaryFixSuggestionsStateTest, BindingKeepsTheSameOwnerAndEmptiesForAnyOther) {
    State state = loadedState();
    ASSERT_EQ(state.begin("s1", zoe), zoe);
    // With a row busy and a note set, the copy taken next has something in its items, busy ID and
    // notes that a needless reset would lose.
    state.notes["s2"] = "note";
    const State before = state;
    state.bind(zoe);
    EXPECT_EQ(state, before);

    struct Case {
        const char* name;
        std::optional<DictionaryFixOwner> live;
    };
    // A change of generation alone is enough to empty the state, even for the same user. Each case
    // starts from the filled copy, so no case profits from the emptying done by an earlier one.
    for (const auto& c : {Case{"another generation", zoeLater}, Case{"another user", bjorn}, Case{"signed out", std::nullopt}}) {
        State changed = before;
        changed.bind(c.live);
        EXPECT_EQ(changed.owner, c.live) << c.name;
        EXPECT_TRUE(changed.items.empty()) << c.name;
        EXPECT_EQ(changed.busyID, std::nullopt) << c.name;
        EXPECT_TRUE(changed.notes.empty()) << c.name;
    }
}

TEST(DictionaryFixSuggestionsStateTest, OnlyTheLiveOwnerSeesTheItems) {
    const State state = loadedState();
    EXPECT_EQ(state.visibleItems(zoe), list);
    EXPECT_TRUE(state.visibleItems(zoeLater).empty());
    EXPECT_TRUE(state.visibleItems(std::nullopt).empty());
    // A state that was never bound shows nothing when nobody is signed in, although neither side
    // then names an owner.
    EXPECT_TRUE(State{}.visibleItems(std::nullopt).empty());
}

TEST(DictionaryFixSuggestionsStateTest, ALoadIsTakenOnlyForTheLiveOwner) {
    State state = loadedState();
    // Fetched for the old generation, arriving after a new sign-in: the new owner's state stays empty.
    EXPECT_FALSE(state.loaded({spelling("x", "a", "b")}, zoe, zoeLater));
    // The second argument of loaded is the owner the rows were fetched for, the third the owner
    // who is live now. Even a refused load binds the state to the live owner, which is why the
    // owner here is already the later one and the old rows are gone.
    EXPECT_EQ(state.owner, zoeLater);
    EXPECT_TRUE(state.items.empty());
    // Fetched for the new generation: taken.
    EXPECT_TRUE(state.loaded(list, zoeLater, zoeLater));
    EXPECT_EQ(state.items, list);
    // Signed out meanwhile: nothing is taken and the state is empty.
    EXPECT_FALSE(state.loaded(list, zoeLater, std::nullopt));
    // Comparing with a fresh state covers the owner as well: after the sign-out no owner is left
    // behind, not merely an empty list.
    EXPECT_EQ(state, State{});
}

TEST(DictionaryFixSuggestionsStateTest, AReloadKeepsNotesOfListedRowsAndTheBusyAnswer) {
    State state = loadedState();
    ASSERT_EQ(state.begin("s2", zoe), zoe);
    // Of the two notes, s1's row is in the reload below and s3's is not, so just the first note
    // may survive. A note left for an unlisted row would have no row to appear on.
    state.notes = {{"s1", std::string(State::errorNote)}, {"s3", std::string(State::staleNote)}};
    // s2 (busy) and s3 were answered elsewhere and are no longer pending.
    ASSERT_TRUE(state.loaded({list[0]}, zoe, zoe));
    EXPECT_EQ(state.items, std::vector<DictionaryFixSuggestion>{list[0]});
    EXPECT_EQ(state.notes, (std::map<std::string, std::string>{{"s1", std::string(State::errorNote)}}));
    // The busy ID is not tied to the list: s2 has gone from the items, yet its answer is still on
    // the way. Clearing it here would let a second answer start before the first had returned.
    EXPECT_EQ(state.busyID, "s2");
    // The answer in flight still finishes and frees the card for the next answer.
    EXPECT_EQ(state.finish("s2", "accepted", zoe, zoe), Finish::removed);
    // Finishing a row that is no longer listed still reports it as removed and clears the busy ID;
    // otherwise begin would go on refusing.
    EXPECT_EQ(state.busyID, std::nullopt);
    EXPECT_EQ(state.begin("s1", zoe), zoe);
}

TEST(DictionaryFixSuggestionsStateTest, BeginRefusesWithoutChangingAnything) {
    State state = loadedState();
    EXPECT_EQ(state.begin("missing", zoe), std::nullopt);
    // A refused ID must not become the busy one, since no call would follow whose finish could
    // clear it.
    EXPECT_EQ(state.busyID, std::nullopt);
    ASSERT_EQ(state.begin("s1", zoe), zoe);
    // Taken after the first begin, so the comparison below shows that the two refusals, for
    // another row and for the busy row itself, leave the first answer's busy ID in place.
    const State busy = state;
    EXPECT_EQ(state.begin("s2", zoe), std::nullopt); // another answer is in flight
    EXPECT_EQ(state.begin("s1", zoe), std::nullopt);
    EXPECT_EQ(state, busy);
    State empty;
    EXPECT_EQ(empty.begin("s1", std::nullopt), std::nullopt);
}

// An absent status stands for a failed call. Any text other than exactly "stale" takes the row out
// at once, even a status the test calls unknown, whereas "stale" leaves the row with a note until
// removeStale is called.
TEST(DictionaryFixSuggestionsStateTest, FinishOutcomesByStatus) {
    struct Case {
        const char* name;
        std::optional<std::string> status;
        Finish outcome;
        bool rowStays;
        std::optional<std::string_view> note;
    };
    const std::vector<Case> cases = {
        {"accepted", "accepted", Finish::removed, false, std::nullopt},
        {"deleted", "deleted", Finish::removed, false, std::nullopt},
        {"unknown status", "kept", Finish::removed, false, std::nullopt},
        {"stale", "stale", Finish::removeLater, true, State::staleNote},
        {"Stale is not stale", "Stale", Finish::removed, false, std::nullopt},
        {"STALE is not stale", "STALE", Finish::removed, false, std::nullopt},
        {"failed call", std::nullopt, Finish::kept, true, State::errorNote},
    };
    for (const auto& c : cases) {
        State state = loadedState();
        // The old note makes the expected notes meaningful: it has to vanish with a removed row
        // and be replaced by the stale note, and it may only be there at the end when the call
        // failed again.
        state.notes["s2"] = std::string(State::errorNote); // from an earlier failed answer
        ASSERT_EQ(state.begin("s2", zoe), zoe);
        // The first owner is the one begin returned when the answer was sent, the second the one
        // live when the reply arrives. Here they are equal, so the status alone decides the
        // outcome.
        EXPECT_EQ(state.finish("s2", c.status, zoe, zoe), c.outcome) << c.name;
        EXPECT_EQ(state.busyID, std::nullopt) << c.name;
        const bool listed = std::any_of(state.items.begin(), state.items.end(), [](const auto& i) { return i.id == "s2"; });
        EXPECT_EQ(listed, c.rowStays) << c.name;
        // The size shows that nothing but s2 can have left: three rows when it stays, two when it
        // goes.
        EXPECT_EQ(state.items.size(), c.rowStays ? 3u : 2u) << c.name;
        if (!c.rowStays) {
            EXPECT_EQ(state.items, (std::vector<DictionaryFixSuggestion>{list[0], list[2]})) << c.name;
        }
        const auto note = state.notes.find("s2");
        // A missing note becomes nullopt, so that "no note" and "this note" can be compared in one
        // step. The view points into the state's own map and is valid because the state lives to
        // the end of the loop body.
        EXPECT_EQ(note == state.notes.end() ? std::nullopt : std::optional<std::string_view>(note->second), c.note) << c.name;
    }
}

TEST(DictionaryFixSuggestionsStateTest, AFailedAnswerCanBeAnsweredAgain) {
    State state = loadedState();
    ASSERT_EQ(state.begin("s1", zoe), zoe);
    EXPECT_EQ(state.finish("s1", std::nullopt, zoe, zoe), Finish::kept);
    // This begin succeeds only because the failed finish both kept the row and cleared the busy
    // ID.
    ASSERT_EQ(state.begin("s1", zoe), zoe);
    EXPECT_EQ(state.finish("s1", "accepted", zoe, zoe), Finish::removed);
    // The error note of the first try must not outlive the second, successful one.
    EXPECT_TRUE(state.notes.empty());
    EXPECT_EQ(state.items.size(), 2u);
}

TEST(DictionaryFixSuggestionsStateTest, AStaleRowGoesLaterOnlyForItsOwner) {
    State state = loadedState();
    ASSERT_EQ(state.begin("s3", zoe), zoe);
    // removeLater leaves the removal to the caller: finish has freed the card and set the note,
    // and the row waits for removeStale.
    ASSERT_EQ(state.finish("s3", "stale", zoe, zoe), Finish::removeLater);
    State other = state;
    other.removeStale("s3", bjorn, zoe); // a reply of another owner changes nothing
    EXPECT_EQ(other, state);
    state.removeStale("s3", zoe, zoe);
    EXPECT_EQ(state.items, (std::vector<DictionaryFixSuggestion>{list[0], list[1]}));
    EXPECT_TRUE(state.notes.empty());
}

TEST(DictionaryFixSuggestionsStateTest, RepliesAfterSignOutAreDroppedAndLeaveTheStateEmpty) {
    State state = loadedState();
    ASSERT_EQ(state.begin("s1", zoe), zoe);
    EXPECT_EQ(state.finish("s1", "accepted", zoe, std::nullopt), Finish::dropped);
    EXPECT_EQ(state, State{});

    State stale = loadedState();
    ASSERT_EQ(stale.begin("s3", zoe), zoe);
    ASSERT_EQ(stale.finish("s3", "stale", zoe, zoe), Finish::removeLater);
    stale.removeStale("s3", zoe, std::nullopt);
    EXPECT_EQ(stale, State{});

    // Signed in again under a new generation: the old reply cannot touch the new list.
    State renewed = loadedState();
    ASSERT_EQ(renewed.begin("s1", zoe), zoe);
    // The new list holds an s1 again, so the ID of the late reply matches a listed row. Only the
    // owner passed to finish tells the two apart; matching by ID alone would remove a row the new
    // session never answered.
    ASSERT_TRUE(renewed.loaded(list, zoeLater, zoeLater));
    EXPECT_EQ(renewed.finish("s1", "accepted", zoe, zoeLater), Finish::dropped);
    EXPECT_EQ(renewed.items, list);
}

TEST(DictionaryFixSuggestionTest, CaptionsFixedTextsAnswersAndDictionaryChanges) {
    // A spelling row has a fixed text and no caption; the other two kinds have a caption and no
    // fixed text.
    EXPECT_EQ(fixed(list[0]), "Kubernetes");
    EXPECT_EQ(caption(list[0]), std::nullopt);
    EXPECT_EQ(fixed(list[1]), std::nullopt);
    EXPECT_EQ(caption(list[1]), "Same as Zoë Müller.");
    // An empty duplicate text gets no special treatment and goes into the sentence as it is.
    EXPECT_EQ(caption(DictionaryFixSuggestion{"d", "x", DictionaryFixSuggestion::Duplicate{""}}), "Same as .");
    EXPECT_EQ(fixed(list[2]), std::nullopt);
    EXPECT_EQ(caption(list[2]), "Common word; may not need a dictionary entry.");

    for (auto answer : {DictionaryFixAnswer::fix, DictionaryFixAnswer::keep, DictionaryFixAnswer::delete_})
        EXPECT_EQ(fromRaw<DictionaryFixAnswer>(toRaw(answer)), answer);
    // The underscore is there only because delete is a C++ keyword; the raw value goes without it,
    // and "delete_" is refused below.
    EXPECT_EQ(toRaw(DictionaryFixAnswer::delete_), "delete");
    for (const char* raw : {"Fix", "KEEP", "delete_", "", "fix "}) EXPECT_EQ(fromRaw<DictionaryFixAnswer>(raw), std::nullopt) << raw;

    // This set is not the one finish removes rows for: "stale" changes the dictionary though its
    // row stays for a while, and "kept" does not though its row goes. Neither rule can be derived
    // from the other.
    for (const char* status : {"accepted", "deleted", "stale"}) EXPECT_TRUE(changesDictionary(status)) << status;
    for (const char* status : {"Accepted", "DELETED", "Stale", "kept", "", "stale "})
        EXPECT_FALSE(changesDictionary(status)) << status;
}

TEST(DictionaryFixSuggestionTest, RowsAreReadByTheRowRule) {
    using nlohmann::json;
    struct Case {
        const char* name;
        json row;
        std::optional<DictionaryFixSuggestion> expected;
    };
    // The kind decides which further key is needed. Missing or null it means spelling, which needs
    // a text in "fixed"; a duplicate needs "duplicate_of" and gains nothing from "fixed"; an
    // everyday row passes even with a number there. Kinds are matched exactly, and texts may be
    // empty but not absent or of another type.
    const std::vector<Case> cases = {
        {"spelling", {{"id", "a"}, {"canonical", "Kubernets"}, {"kind", "spelling"}, {"fixed", "Kubernetes"}},
         spelling("a", "Kubernets", "Kubernetes")},
        {"kind missing is spelling", {{"id", "a"}, {"canonical", "c"}, {"fixed", "f"}}, spelling("a", "c", "f")},
        {"kind null needs fixed", {{"id", "a"}, {"canonical", "c"}, {"kind", nullptr}}, std::nullopt},
        {"kind null is spelling", {{"id", "a"}, {"canonical", "c"}, {"kind", nullptr}, {"fixed", "f"}}, spelling("a", "c", "f")},
        {"empty texts pass", {{"id", ""}, {"canonical", ""}, {"fixed", ""}}, spelling("", "", "")},
        {"fixed not a text", {{"id", "a"}, {"canonical", "c"}, {"fixed", 3}}, std::nullopt},
        {"duplicate", {{"id", "a"}, {"canonical", "Zoe"}, {"kind", "duplicate"}, {"duplicate_of", "Zoë"}},
         DictionaryFixSuggestion{"a", "Zoe", DictionaryFixSuggestion::Duplicate{"Zoë"}}},
        {"duplicate without duplicate_of", {{"id", "a"}, {"canonical", "c"}, {"kind", "duplicate"}, {"fixed", "f"}}, std::nullopt},
        {"everyday reads no other key", {{"id", "a"}, {"canonical", "the"}, {"kind", "everyday"}, {"fixed", 7}},
         DictionaryFixSuggestion{"a", "the", DictionaryFixSuggestion::Everyday{}}},
        {"unknown kind", {{"id", "a"}, {"canonical", "c"}, {"kind", "Spelling"}, {"fixed", "f"}}, std::nullopt},
        {"kind not a text", {{"id", "a"}, {"canonical", "c"}, {"kind", 1}, {"fixed", "f"}}, std::nullopt},
        {"id missing", {{"canonical", "c"}, {"fixed", "f"}}, std::nullopt},
        {"canonical a number", {{"id", "a"}, {"canonical", 5}, {"fixed", "f"}}, std::nullopt},
        {"not an object", json::array({"a", "c"}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SupabaseSync::fixSuggestion(c.row), c.expected) << c.name;
}

} // namespace
} // namespace scrivet
