// The Slate's automatic titles as the application wires them: the post-take hooks' title fetcher on
// the notes store, the backend title client over the session manager, the test backend's title
// function. A quiet note gets the backend's title; signed out or refused, it stays untitled.

#include "ScrivetMac/Delegate/BackendNoteTitler.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Store/SlateNotesStore.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestBackend/TestBackendTitle.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using test::ScriptedResponse;
using test::TestTitleBackend;

// The application as the hooks read it: signed in or not, and the real title client.
class TitleHost final : public PostTakeHookHost {
public:
    TitleHost(SupabaseConfig config, std::shared_ptr<SessionManager> sessions, std::shared_ptr<HttpClient> http,
              Clock& clock)
        : config_(std::move(config)), sessions_(std::move(sessions)), http_(std::move(http)), clock_(clock) {}
    // Asks the shared session manager each time, so a test can sign out or in with sessions->set()
    // and keep the same host.
    bool isSignedIn() const override { return sessions_->isSignedIn(); }
    std::string autoApplyTransformSetting() const override { return ""; }
    std::optional<std::string> customTransformPrompt(const std::string&) const override { return std::nullopt; }
    // These tests are about titles alone, so the refinement side is stubbed: no refiner here, and
    // the live transform below returns its text unchanged.
    std::shared_ptr<NoteRefiner> makeRefiner(std::shared_ptr<TokenProvider>) override { return nullptr; }
    // Each titler works over the same session manager that isSignedIn() reads, so both follow one
    // session.
    std::shared_ptr<NoteTitler> makeTitler() override {
        return std::make_shared<BackendNoteTitler>(config_, sessions_, http_, clock_);
    }
    std::string applyLiveAutoTransform(const std::string& text, const std::optional<DestinationContext>&,
                                       const PostCleanupTransform&, const CancelToken&) override {
        return text;
    }

private:
    SupabaseConfig config_;
    std::shared_ptr<SessionManager> sessions_;
    std::shared_ptr<HttpClient> http_;
    // Held by reference, so the clock must outlive the host; the fixture declares it earlier and
    // therefore destroys it later.
    Clock& clock_;
};

// Joins the notes store to the title client and drives both by hand. Quiet time passes on the
// manual clock, while the title requests are real HTTP calls that have to be waited for, so a test
// needs both advance() and settle().
class SlateAutoTitleWiringTest : public ::testing::Test {
protected:
    SlateAutoTitleWiringTest() {
        slate->titleFetcher = hooks->titleFetcher();
    }
    // Runs while the members still exist: the hooks stop first, then open title requests end
    // before the store, loop and backend they use are destroyed.
    ~SlateAutoTitleWiringTest() override {
        hooks->shutdown();
        settle();
    }
    // Waits for every title request to end and its answer to land.
    void settle() {
        ASSERT_TRUE(main.runUntil([&] { return slate->titleRequestsIdle(); }, 10'000ms));
        // A finished request may have left its answer queued on the main loop; this delivers it to
        // the note.
        main.runUntilIdle();
    }
    // The order matters. Moving the clock makes the quiet timer due, running the loop lets it
    // start the request, and settling waits for the reply. Settling straight after the clock moved
    // could find no request open yet.
    void advance(Duration by) {
        clock.advance(by);
        main.runUntilIdle();
        settle();
    }
    Uuid noteWith(const std::string& text) {
        const Uuid id = slate->newNote();
        slate->update(id, text);
        return id;
    }

    // Members are destroyed in reverse order, so what others refer to comes first: the backend
    // before its title function, the clock and loop before the hooks and store, the folder before
    // the store that writes in it.
    test::TestBackend backend;
    TestTitleBackend titles{backend};
    ManualClock clock{*Iso8601::parse("2026-03-01T12:00:00Z")};
    RunLoop main;
    // The manager gets no auth client to refresh with, so the token has to stay valid: it expires
    // 24 hours ahead on the manual clock, while the tests move that clock by minutes at most.
    std::shared_ptr<SessionManager> sessions = std::make_shared<SessionManager>(
        nullptr, AuthSession{"access-ada", "refresh", "user-1", "ada@example.com", clock.now() + 24h}, nullptr, clock,
        nullptr, nullptr);
    std::shared_ptr<TitleHost> host =
        std::make_shared<TitleHost>(SupabaseConfig{backend.httpUrl("/"), "anon-key"}, sessions, makeCurlHttpClient(),
                                    clock);
    std::shared_ptr<PostTakeHooks> hooks = PostTakeHooks::make(host, main);
    testsupport::TemporaryDirectory folder;
    std::shared_ptr<SlateNotesStore> slate = SlateNotesStore::create({.baseURL = folder.path()}, clock, main);
};

TEST_F(SlateAutoTitleWiringTest, AQuietNoteGetsTheBackendsTitleUnderTheSignedInAccount) {
    const Uuid id = noteWith("Réunion à Genève mardi avec Zoë et Łukasz\n- [ ] salle");
    // Brackets the limit: at 89 s nothing may have been sent, and one more second makes 90 and
    // exactly one request.
    advance(89s);
    EXPECT_TRUE(titles.calls().empty()) << "asked before the note was quiet for 90 s";
    advance(1s);
    const auto calls = titles.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer access-ada");
    // The note goes out whole, second line included, although the title uses only its first five
    // words.
    EXPECT_EQ(nlohmann::json::parse(calls[0].body)["text"], "Réunion à Genève mardi avec Zoë et Łukasz\n- [ ] salle");
    const auto* note = slate->note(id);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->title, "Réunion à Genève mardi avec");
    EXPECT_EQ(note->titleSource, "auto");
}

TEST_F(SlateAutoTitleWiringTest, SignedOutOrRefusedTheNoteStaysUntitled) {
    // Clears the session in the manager the host already holds, so the sign-out takes effect
    // without rewiring.
    sessions->set(std::nullopt);
    const Uuid signedOut = noteWith("Groceries for the weekend trip");
    advance(90s);
    EXPECT_TRUE(titles.calls().empty()) << "nothing is sent without an account";
    EXPECT_EQ(slate->note(signedOut)->title, "");

    sessions->set(AuthSession{"access-ada", "refresh", "user-1", "ada@example.com", clock.now() + 24h});
    // The two replies fail differently: the first carries a usable title under a 500 status, the
    // second has status 200 but a number where the title text belongs.
    for (const auto& reply : {ScriptedResponse::json(500, R"({"title":"Partial"})"),
                              ScriptedResponse::json(200, R"({"title":42})")}) {
        // Limits the count below to this round. Exactly one call then also shows that notes left
        // untitled earlier are not asked about again.
        backend.clearRequests();
        titles.script({reply});
        const Uuid refused = noteWith("Packing list for Kraków in March");
        advance(90s);
        EXPECT_EQ(titles.calls().size(), 1u);
        EXPECT_EQ(slate->note(refused)->title, "");
        // The source remains "manual"; it becomes "auto" when a fetched title is stored, as in the
        // test above.
        EXPECT_EQ(slate->note(refused)->titleSource, "manual");
    }
}

} // namespace
} // namespace scrivet
