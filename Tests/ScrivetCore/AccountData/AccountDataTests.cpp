// Usage, profile, remembered facts, insights, vocabulary, reviews and dictionary fixes: the
// lenient readers with their defaults, the request bodies, and the calls against seeded tables of
// the test backend.

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "Support/TestBackend/TestBackendAuth.hpp"
#include "Support/TestBackend/TestBackendRest.hpp"

#include "Support/AccountFakes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace scrivet {
namespace {

using test::reply;
using Json = nlohmann::json;

// Exercises the account-data client in three ways. With this fixture the client receives a canned
// body with status 200, and the test checks both what was read from it and the URL and body that
// were sent. The static readers of `SupabaseSync` are also called directly on parsed JSON to pin
// down their defaults. `AccountDataWireTest` at the end signs in to a local test backend over real
// HTTP and reads back rows that the test has seeded, so filters, ordering and updates are seen
// working together.
struct SyncFixture {
    std::shared_ptr<test::FakeTokens> tokens = std::make_shared<test::FakeTokens>();
    // The reply of an empty table, until a test replaces it; the scripted client reads it anew for
    // each request.
    std::string answer = "[]";
    std::shared_ptr<test::ScriptedHttpClient> http =
        std::make_shared<test::ScriptedHttpClient>([this](const HttpRequest&) { return reply(200, answer); });
    ManualClock clock;
    SupabaseSync sync{{"https://backend.test", "anon"}, tokens, http, clock};

    // Needs at least one request to have been sent, since `back` on an empty list is undefined.
    HttpRequest last() const { return http->requests().back(); }
    // A request without a body parses as JSON null instead of throwing.
    Json lastBody() const { return Json::parse(last().body.value_or("null")); }
};

TEST(AccountData, UsageDaysAndTheMalformedReplyThatMustNotZeroTheTotals) {
    SyncFixture f;
    // Bad fields fall back to 0 and bad rows are dropped: words given as text become 0, 3.0
    // requests become 3, and the row without a day and the bare 4 vanish. Unlike the integer rule
    // tested further down, 2.5 requests are not cut to 2 but read as 0.
    f.answer = R"([{"day":"2026-03-04","words":"12","requests":3.0,"seconds":12},{"words":5},
                   {"day":"2026-03-03","words":7,"requests":2.5,"seconds":"x"},4])";
    const auto days = f.sync.fetchUsageStats(140);
    EXPECT_EQ(f.last().url, "https://backend.test/rest/v1/usage_daily?select=day,words,requests,seconds&order=day.desc&limit=140");
    EXPECT_EQ(days, (std::vector<UsageDay>{{"2026-03-04", 0, 3, 12.0}, {"2026-03-03", 7, 0, 0.0}}));
    // An empty list is a valid answer meaning no usage, in contrast to the replies below.
    f.answer = "[]";
    EXPECT_TRUE(f.sync.fetchUsageStats(140).empty());
    // Anything but an array must throw. Returned as an empty list, such a reply would look like a
    // user with no usage and would wipe the totals on display.
    for (const char* bad : {"{}", "null", "", "<html>", R"({"message":"timeout"})"}) {
        f.answer = bad;
        EXPECT_THROW(f.sync.fetchUsageStats(140), ScrivetError) << bad;
    }
}

TEST(AccountData, ProfileAndFacts) {
    SyncFixture f;
    // No row at all is nullopt, which differs from the row below, whose null name reads as an
    // empty string.
    EXPECT_EQ(f.sync.fetchUserProfile(), std::nullopt);
    f.answer = R"([{"display_name":null,"profile":"Likes short mails."}])";
    EXPECT_EQ(f.sync.fetchUserProfile(), (UserProfile{"", "Likes short mails."}));
    f.sync.updateDisplayName("Ada");
    // Only the changed column is sent, as a list of one row, and `on_conflict=user_id` makes the
    // request update the row if it exists.
    EXPECT_EQ(f.lastBody(), Json::parse(R"([{"display_name":"Ada"}])"));
    EXPECT_EQ(f.last().url, "https://backend.test/rest/v1/user_profile?on_conflict=user_id");

    // An id and a fact are both required, so two of the four rows go. Within the evidence, an
    // entry needs a `src`: `{"q":"x"}` and 3 are dropped, while an `at` of 7 costs only that
    // field.
    f.answer = R"([{"id":"f1","fact":"Works at Acme","confidence":2.5,"evidence":[{"src":"dict","q":"acme","at":7},{"q":"x"},3]},
                   {"id":"f2"},{"fact":"x"},{"id":"f3","fact":"Has a dog","category":"pets","status":"active","confidence":4}])";
    const auto facts = f.sync.fetchUserFacts();
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_EQ(facts[0].category, "other");
    EXPECT_EQ(facts[0].status, "proposed");
    // 2.5 is not a whole number, so the default of 1 is used; the 4 of the second fact is kept.
    EXPECT_EQ(facts[0].confidence, 1);
    EXPECT_EQ(facts[0].evidence, (std::vector<SupabaseSync::UserFact::Evidence>{{"dict", "acme", std::nullopt}}));
    EXPECT_EQ(facts[1].confidence, 4);

    using E = SupabaseSync::UserFact::Evidence;
    struct Case {
        std::vector<E> evidence;
        Json sent;
    };
    // Editing a fact drops its "legacy" evidence and makes sure that one "user-edit" entry is
    // present. It is added at the end if there is none, and an existing one is kept with its `at`
    // instead of being doubled. Fields without a value are left out, not sent as null.
    const std::vector<Case> cases = {
        {{{"legacy", std::nullopt, std::nullopt}, {"dict", "q", "t"}},
         Json::parse(R"([{"src":"dict","q":"q","at":"t"},{"src":"user-edit"}])")},
        {{{"user-edit", std::nullopt, "then"}, {"legacy", "old", std::nullopt}}, Json::parse(R"([{"src":"user-edit","at":"then"}])")},
        {{}, Json::parse(R"([{"src":"user-edit"}])")},
    };
    for (const auto& c : cases) {
        f.sync.updateUserFact("id/with space&x=1", "New text", c.evidence);
        EXPECT_EQ(f.last().method, "PATCH");
        // Ids are encoded, so one cannot add a filter of its own to the path.
        EXPECT_EQ(f.last().url, "https://backend.test/rest/v1/user_facts?id=eq.id%2Fwith%20space%26x%3D1");
        // An edit also pins the fact and resets its category, whatever they were before.
        EXPECT_EQ(f.lastBody(), (Json{{"fact", "New text"}, {"status", "pinned"}, {"evidence", c.sent}, {"category", "uncategorized"}}));
    }
    f.sync.insertUserFact("Prefers tea", "uncategorized");
    EXPECT_EQ(f.lastBody(), Json::parse(R"({"fact":"Prefers tea","category":"uncategorized","status":"pinned","confidence":1,
                                           "evidence":[{"src":"user-edit"}]})"));
    f.sync.rebuildOwnProfile();
    EXPECT_EQ(f.last().url, "https://backend.test/rest/v1/rpc/rebuild_own_profile");
    // A procedure without arguments still gets an empty object as its body.
    EXPECT_EQ(f.lastBody(), Json::object());
}

TEST(AccountData, IntegerRuleTruncatesAndReadsOutOfRangeAsZero) {
    // Fractions are cut toward zero, so -3.9 gives -3. The limits are exact: 9223372036854775807
    // is the largest value and is kept, one more reads as 0 whether it comes as an unsigned
    // integer or a double, and -9223372036854775808.0 still fits. The range has to be tested
    // before converting, since casting a double that is out of range, infinite or NaN to an
    // integer is undefined in C++.
    const std::vector<std::pair<Json, std::int64_t>> cases = {
        {Json(3), 3},
        {Json(3.9), 3},
        {Json(-3.9), -3},
        {Json("3"), 0},
        {Json(nullptr), 0},
        {Json(std::numeric_limits<std::uint64_t>::max()), 0},
        {Json(9223372036854775808ULL), 0},
        {Json(1e300), 0},
        {Json(-1e300), 0},
        {Json(9223372036854775808.0), 0},
        {Json(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min()},
        {Json(std::numeric_limits<double>::infinity()), 0},
        {Json(std::numeric_limits<double>::quiet_NaN()), 0},
        {Json(9223372036854775807LL), std::numeric_limits<std::int64_t>::max()},
        {Json(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(SupabaseSync::integerValue(&value), expected) << value;
    // The reader takes a pointer, and a null one reads as 0 like any other unusable value.
    EXPECT_EQ(SupabaseSync::integerValue(nullptr), 0);
}

TEST(AccountData, InsightsExamplesAndSpans) {
    // Cluster c0 has no `weak` and is dropped alone. In c1 nearly each field has a fault of its
    // own, to show that a bad field does not cost the whole cluster.
    const auto set = SupabaseSync::insightSet(Json::parse(R"({
        "suggestions":[{"id":"c0"},
            {"id":"c1","weak":"very","suggested":["truly",3,""],"levels":"x","occurrences":3.9,
             "examples":["  ",7,"  He was very late. ",{"before":"It is VERY good","span":"very","after":" great "},
                         {"before":"Quite nice","span":"very"},{"before":"  ","after":"x"}],
             "cluster_kind":"intensifier","removable":true,"claim_scope":"mail"}],
        "generated_at":"2026-03-04","tighten":[{"id":"t1","before":"a","after":"b"},{"id":"t2","before":"","after":"b"}]})"));
    ASSERT_EQ(set.clusters.size(), 1u);
    const auto& c = set.clusters[0];
    // The number 3 is removed from the suggestions but the empty string stays, as only the type is
    // checked.
    EXPECT_EQ(c.suggested, (std::vector<std::string>{"truly", ""}));
    EXPECT_TRUE(c.levels.empty());
    EXPECT_EQ(c.occurrences, 3);
    // Text is trimmed, and blank or non-text examples are dropped. A span is kept only if it
    // occurs in `before`, ignoring case: "very" is found in "It is VERY good" and keeps its own
    // spelling, but is not in "Quite nice" and becomes nullopt.
    EXPECT_EQ(c.examples, (std::vector<InsightExample>{{"He was very late.", std::nullopt, std::nullopt},
                                                       {"It is VERY good", "very", "great"},
                                                       {"Quite nice", std::nullopt, std::nullopt}}));
    EXPECT_TRUE(c.removable);
    EXPECT_EQ(c.claimScope, "mail");
    EXPECT_EQ(set.generatedAt, "2026-03-04");
    EXPECT_FALSE(set.sourceThrough);
    // Item t2 is dropped because its `before` is empty.
    EXPECT_EQ(set.tighten, (std::vector<TightenItem>{{"t1", "a", "b"}}));
    // One malformed list leaves the other intact.
    const auto half = SupabaseSync::insightSet(Json::parse(R"({"suggestions":[{"id":"c","weak":"w"},3],"tighten":[{"id":"t","before":"a","after":"b"}]})"));
    EXPECT_TRUE(half.clusters.empty());
    EXPECT_EQ(half.tighten.size(), 1u);
    EXPECT_EQ(SupabaseSync::cluster(Json::parse(R"({"id":"c","weak":"w","occurrences":"4"})"))->occurrences, 0);
    // 1e19 is beyond the largest 64-bit signed integer, about 9.22e18, so it reads as 0 and not as
    // a clamped value.
    EXPECT_EQ(SupabaseSync::cluster(Json::parse(R"({"id":"c","weak":"w","occurrences":1e19})"))->occurrences, 0);
    EXPECT_EQ(SupabaseSync::reviewItem(Json::parse(R"({"word":"w","review_stage":18446744073709551615})"))->reviewStage, 0);
}

TEST(AccountData, VocabularyReviewsAndFixSuggestionKinds) {
    EXPECT_FALSE(SupabaseSync::vocabItem(Json::parse(R"({"word":"apt","status":"maybe"})")));
    // The status is compared with its case: "Adopted" is refused here, and "adopted" is accepted
    // below.
    EXPECT_FALSE(SupabaseSync::vocabItem(Json::parse(R"({"word":"apt","status":"Adopted"})")));
    EXPECT_EQ(SupabaseSync::insightSet(Json::parse(R"({"generated_at":"2026-03-04"})")),
              (InsightSet{{}, "2026-03-04", std::nullopt, {}}));
    EXPECT_EQ(SupabaseSync::cluster(Json::parse(R"({"id":"c","weak":"w","occurrences":4.9})"))->occurrences, 4);
    EXPECT_FALSE(SupabaseSync::cluster(Json::parse(R"({"id":"c","weak":""})")));
    const auto item = SupabaseSync::vocabItem(Json::parse(R"({"word":"Apt","status":"adopted"})"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->kind, "word");
    EXPECT_EQ(item->committedAt, "");
    // The identity joins the kind and the lowercased word, so "Apt" and "apt" are one entry, while
    // `word` can keep its spelling.
    EXPECT_EQ(item->identity(), "word:apt");

    const auto reward = SupabaseSync::reward(Json::parse(R"({"points":10.5,"streak_weeks":2,"best_streak":"3","awarded":5,"variety_bonus":true})"));
    // 10.5 points are cut to 10, a streak given as text reads as 0, and the absent week stays
    // nullopt.
    EXPECT_EQ(reward, (VocabProgress::Reward{{10, 2, 0, std::nullopt}, 5, true}));
    EXPECT_FALSE(SupabaseSync::reward(Json::array()));

    // A missing or null kind means spelling, which needs `fixed`; a duplicate needs
    // `duplicate_of`; everyday needs nothing more. An unknown kind, a kind that is not text, or a
    // missing id drops the row, since it could not be shown or answered properly.
    const std::vector<std::pair<std::string, std::optional<DictionaryFixSuggestion::Kind>>> fixes = {
        {R"({"id":"1","canonical":"Kubernetes","kind":null,"fixed":"Kubernetes"})", DictionaryFixSuggestion::Spelling{"Kubernetes"}},
        {R"({"id":"1","canonical":"x","fixed":"y"})", DictionaryFixSuggestion::Spelling{"y"}},
        {R"({"id":"1","canonical":"x","kind":"spelling"})", std::nullopt},
        {R"({"id":"1","canonical":"x","kind":"duplicate"})", std::nullopt},
        {R"({"id":"1","canonical":"x","kind":"duplicate","duplicate_of":"X"})", DictionaryFixSuggestion::Duplicate{"X"}},
        {R"({"id":"1","canonical":"","kind":"everyday"})", DictionaryFixSuggestion::Everyday{}},
        {R"({"id":"1","canonical":"x","kind":"other"})", std::nullopt},
        {R"({"id":"1","canonical":"x","kind":3})", std::nullopt},
        {R"({"canonical":"x","kind":"everyday"})", std::nullopt},
    };
    for (const auto& [row, kind] : fixes) {
        const auto read = SupabaseSync::fixSuggestion(Json::parse(row));
        EXPECT_EQ(read.has_value(), kind.has_value()) << row;
        if (read && kind) {
            EXPECT_EQ(read->kind, *kind) << row;
        }
    }

    SyncFixture f;
    // The reply is a JSON string, so the quotes belong to the body.
    f.answer = R"("stale")";
    EXPECT_EQ(f.sync.answerFixSuggestion("s1", DictionaryFixAnswer::keep), "stale");
    EXPECT_EQ(f.last().url, "https://backend.test/rest/v1/rpc/dictionary_fix_respond");
    // Keeping an entry is sent as a refusal of the fix, `p_accept` false. Deleting it goes to a
    // procedure of its own, which takes the id alone.
    EXPECT_EQ(f.lastBody(), Json::parse(R"({"p_id":"s1","p_accept":false})"));
    f.sync.answerFixSuggestion("s1", DictionaryFixAnswer::delete_);
    EXPECT_EQ(f.last().url, "https://backend.test/rest/v1/rpc/dictionary_fix_delete");
    EXPECT_EQ(f.lastBody(), Json::parse(R"({"p_id":"s1"})"));
    // The same valid JSON is treated in two ways: an answer to a fix must be a string, so `true`
    // throws, while `markReviewed` wants an object and reports false.
    f.answer = "true";
    EXPECT_THROW(f.sync.answerFixSuggestion("s1", DictionaryFixAnswer::fix), ScrivetError);
    EXPECT_FALSE(f.sync.markReviewed("apt", "word"));
    f.answer = "{}";
    EXPECT_TRUE(f.sync.markReviewed("apt", "word"));
    f.sync.commitVocab("apt", std::nullopt, "c1");
    // The missing replacement is sent as an explicit null, not left out.
    EXPECT_EQ(f.lastBody(), Json::parse(R"({"p_word":"apt","p_insight_id":"c1","p_replaces":null})"));
    // The stage 2.7 is cut to 2, and the row with an empty word is dropped by itself.
    f.answer = R"([{"word":"apt","review_stage":2.7,"example_sentence":"An apt remark"},{"word":""}])";
    EXPECT_EQ(f.sync.fetchDueReviews(),
              (std::vector<ReviewItem>{{"apt", std::nullopt, "An apt remark", std::nullopt, 2, std::nullopt}}));
    // A row that is not an object empties the whole list, good rows included.
    f.answer = R"([{"word":"apt"},5])";
    EXPECT_TRUE(f.sync.fetchDueReviews().empty());
}

// The seeded account-data tables of the test backend, read and changed through the client.
class AccountDataWireTest : public ::testing::Test {
protected:
    // The user has to exist before the sign-in, and the sign-in has to succeed before there is a
    // session to build the manager from. That is why `manager` and `sync` are created here and not
    // as member initialisers.
    void SetUp() override {
        auth.addUser("ada@x", "pw", "user-1");
        auto session = SupabaseAuth({auth.baseURL(), "anon"}, http, clock).signInWithPassword("ada@x", "pw");
        manager = std::make_shared<SessionManager>(nullptr, session, nullptr, clock, nullptr, nullptr);
        sync = std::make_unique<SupabaseSync>(SupabaseConfig{auth.baseURL(), "anon"}, manager, http, clock);
    }
    // Declared ahead of `auth` and `rest`, which are constructed on it, so it also outlives them.
    test::TestBackend backend;
    test::TestAuthBackend auth{backend};
    test::TestRestBackend rest{backend,
                               auth,
                               {{"usage_daily", "day"},
                                {"user_profile", "user_id"},
                                {"user_facts", "id"},
                                {"user_insights", "user_id"},
                                {"user_vocabulary", "word"},
                                {"user_vocab_progress", "user_id"},
                                {"dictionary_fix_suggestions", "id"}}};
    std::shared_ptr<HttpClient> http = makeCurlHttpClient();
    ManualClock clock;
    std::shared_ptr<SessionManager> manager;
    std::unique_ptr<SupabaseSync> sync;
};

TEST_F(AccountDataWireTest, SeededTablesReadAndFactsChange) {
    // The rows are written oldest first and expected newest first, so the order comes from the
    // query. The row of user-2 must not appear in user-1's totals.
    rest.write("usage_daily", "user-1", {{"day", "2026-03-03"}, {"words", 10}, {"requests", 1}, {"seconds", 4.5}});
    rest.write("usage_daily", "user-1", {{"day", "2026-03-04"}, {"words", 20}, {"requests", 2}, {"seconds", 9}});
    rest.write("usage_daily", "user-2", {{"day", "2026-03-04"}, {"words", 99}});
    EXPECT_EQ(sync->fetchUsageStats(140),
              (std::vector<UsageDay>{{"2026-03-04", 20, 2, 9.0}, {"2026-03-03", 10, 1, 4.5}}));

    // Two separate writes to one row, each carrying its own column; the check below shows that the
    // second does not clear the first.
    sync->updateDisplayName("Ada");
    sync->updateProfileText("Writes in German.");
    EXPECT_EQ(sync->fetchUserProfile(), (UserProfile{"Ada", "Writes in German."}));

    // Seeded with legacy evidence and an active status so that the edit further down has something
    // to replace.
    rest.write("user_facts", "user-1", {{"id", "f1"}, {"fact", "Old"}, {"status", "active"}, {"evidence", {{{"src", "legacy"}}}}});
    rest.write("user_facts", "user-1", {{"id", "f2"}, {"fact", "Gone"}, {"status", "rejected"}});
    sync->insertUserFact("Prefers tea", "uncategorized");
    auto facts = sync->fetchUserFacts();
    ASSERT_EQ(facts.size(), 2u); // the rejected fact is not fetched
    EXPECT_EQ(facts[0].fact, "Prefers tea"); // most recently updated first
    // `facts[1]` is the seeded f1, the older of the two. Its legacy evidence is passed back in,
    // and the final check finds only a user-edit entry.
    sync->updateUserFact("f1", "New", facts[1].evidence);
    // Rejecting the other fact removes it from the next fetch, which leaves the edited one alone.
    sync->setUserFactStatus(facts[0].id, "rejected");
    facts = sync->fetchUserFacts();
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0].fact, "New");
    EXPECT_EQ(facts[0].status, "pinned");
    EXPECT_EQ(facts[0].evidence, (std::vector<SupabaseSync::UserFact::Evidence>{{"user-edit", std::nullopt, std::nullopt}}));
}

TEST_F(AccountDataWireTest, CoachingTablesAndProcedures) {
    // Read before anything is seeded: a user without rows gets the empty values, not an error.
    EXPECT_EQ(sync->fetchInsights(), InsightSet::empty());
    EXPECT_EQ(sync->fetchVocabProgress(), VocabProgress::empty());
    rest.write("user_insights", "user-1",
               Json::parse(R"({"suggestions":[{"id":"c1","weak":"very","examples":["very good"]}],"generated_at":"g",
                               "tighten":[{"id":"t1","before":"in order to","after":"to"}]})"));
    // The earlier commitment is written first, so the expected order cannot come from the order of
    // writing.
    rest.write("user_vocabulary", "user-1", {{"word", "apt"}, {"status", "committed"}, {"committed_at", "2026-03-01"}});
    rest.write("user_vocabulary", "user-1", {{"word", "keen"}, {"status", "committed"}, {"committed_at", "2026-03-02"}});
    rest.write("user_vocabulary", "user-1", {{"word", "meh"}, {"status", "dismissed"}});
    rest.write("user_vocab_progress", "user-1", {{"points", 40}, {"streak_weeks", 2}, {"best_streak", 5}, {"last_action_week", "2026-W09"}});
    // Written before s1 but with a later `created_at`, for the same reason. It has no kind and
    // must therefore be read as a spelling fix. The accepted s0 must be left out.
    rest.write("dictionary_fix_suggestions", "user-1", {{"id", "s2"}, {"canonical", "Kubernets"}, {"fixed", "Kubernetes"}, {"status", "pending"}, {"created_at", "2"}});
    rest.write("dictionary_fix_suggestions", "user-1", {{"id", "s1"}, {"canonical", "the"}, {"kind", "everyday"}, {"status", "pending"}, {"created_at", "1"}});
    rest.write("dictionary_fix_suggestions", "user-1", {{"id", "s0"}, {"canonical", "x"}, {"kind", "everyday"}, {"status", "accepted"}, {"created_at", "0"}});
    // The bonus is true only if the filler arrives as `p_filler`, so the reward checked below also
    // proves the name and value of the argument.
    rest.routeRpc("commit_cut", [](const Json& body) {
        return test::ScriptedResponse::json(200, Json{{"points", 45}, {"awarded", 5}, {"variety_bonus", body["p_filler"] == "um"}}.dump());
    });
    rest.routeRpc("ensure_insights_refresh", [](const Json&) { return test::ScriptedResponse::json(200, "true"); });
    // Replies "accepted" for `true` alone, so that answer shows that the client sent the fix as an
    // acceptance.
    rest.routeRpc("dictionary_fix_respond", [](const Json& body) {
        return test::ScriptedResponse::json(200, body["p_accept"] == true ? R"("accepted")" : R"("stale")");
    });

    const auto insights = sync->fetchInsights();
    ASSERT_EQ(insights.clusters.size(), 1u);
    EXPECT_EQ(insights.clusters[0].examples.size(), 1u);
    EXPECT_EQ(insights.tighten.size(), 1u);
    const auto vocabulary = sync->fetchVocabulary();
    ASSERT_EQ(vocabulary.size(), 2u);
    EXPECT_EQ(vocabulary[0].word, "keen"); // newest commitment first, dismissed left out
    EXPECT_EQ(sync->fetchVocabProgress(), (VocabProgress{40, 2, 5, "2026-W09"}));
    const auto fixes = sync->pendingFixSuggestions();
    ASSERT_EQ(fixes.size(), 2u);
    EXPECT_EQ(fixes[0].id, "s1"); // oldest first
    EXPECT_EQ(fixes[1].kind, (DictionaryFixSuggestion::Kind{DictionaryFixSuggestion::Spelling{"Kubernetes"}}));
    // The reply has no streak fields, so they read as 0 and the week as nullopt, not as the values
    // 2, 5 and "2026-W09" stored in the table.
    EXPECT_EQ(sync->commitCut("c1", "um"), (VocabProgress::Reward{{45, 0, 0, std::nullopt}, 5, true}));
    EXPECT_TRUE(sync->ensureInsightsRefresh());
    EXPECT_EQ(sync->answerFixSuggestion("s2", DictionaryFixAnswer::fix), "accepted");
    EXPECT_THROW(sync->dismissTighten("t1"), ScrivetError); // no such procedure: 404
}

} // namespace
} // namespace scrivet
