// The sign-in form over the real sign-in store on a hand-drained main queue: observers hear the state
// a change leads to (the store's fields announce before they change), a whole sign-in walks the form
// through its steps, and a form that closes stops observing the store that lives on.

#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "ScrivetMac/Account/SignInViewModel.hpp"
#include "Support/AccountFakes.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

// Puts a real AuthStore on scripted HTTP replies, with the tests acting through AuthStoreSignIn
// and, mostly, a SignInViewModel on top of it. A test enters text or presses a button, then drains
// mainQueue until the store or the form reaches the state it waits for. The store belongs to the
// fixture and the adapter and form to the test body, so those two are gone before TearDown shuts
// the store down.
class AuthStoreSignInTest : public ::testing::Test {
protected:
    void TearDown() override { store->shutdown(); }
    // A timeout fails the test but returns only from this helper, so the calling test runs on to
    // its next line.
    void drainUntil(const std::function<bool()>& done) { ASSERT_TRUE(mainQueue.runUntil(done, 10s)); }

    testsupport::TemporaryDirectory folder;
    RunLoop mainQueue;
    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    std::shared_ptr<test::ScriptedHttpClient> http = std::make_shared<test::ScriptedHttpClient>([](const HttpRequest& request) {
        // An address containing "nobody" misses the 200 branch and falls through to the 400 reply
        // at the end, which supplies the "bad address" text.
        const bool refused = request.body.value_or("").find("nobody") != std::string::npos;
        if (request.url.find("auth/v1/otp") != std::string::npos && !refused) return test::reply(200, "{}");
        // Every code is accepted, so a test that cares which code was sent has to read the request
        // body. The reply holds no email address either.
        if (request.url.find("auth/v1/verify") != std::string::npos)
            return test::reply(200, R"({"access_token":"a","refresh_token":"r","expires_in":3600,"user":{"id":"u-1"}})");
        return test::reply(400, R"({"msg":"bad address"})");
    });
    ManualClock clock;
    // Declared last because it is built from the members above; it holds plain pointers to the
    // clock and the queue, which must outlive it.
    std::shared_ptr<AuthStore> store = AuthStore::create({SupabaseConfig{"https://backend.test", "k"}, http,
                                                          &clock, &mainQueue, center, nullptr,
                                                          folder.path()});
};

TEST_F(AuthStoreSignInTest, ObserversHearTheStateTheChangeLeadsTo) {
    AuthStoreSignIn signIn(store);
    std::vector<SignInState> heard;
    // During the callback state() still gives the old values, so a handler has to work from next.
    signIn.subscribe([&](const SignInState& previous, const SignInState& next) {
        EXPECT_EQ(previous, signIn.state()) << "the store has not taken the change yet";
        heard.push_back(next);
    });
    signIn.sendCode("ada@example.com");
    // Sending turning false is the last change of the sequence, so this wait covers all four
    // entries.
    drainUntil([&] { return !store->sendingCode.value(); });
    // Each field the store sets gives its own entry: sending starts, the error is cleared, the
    // phase moves, sending ends. The code-sent phase is therefore seen once while sending is still
    // true.
    const std::vector<SignInState> expected = {
        {AuthPhaseSignedOut{}, std::nullopt, true},
        {AuthPhaseSignedOut{}, std::nullopt, true}, // the store clears the error, announcing it though unchanged
        {AuthPhaseCodeSent{"ada@example.com"}, std::nullopt, true},
        {AuthPhaseCodeSent{"ada@example.com"}, std::nullopt, false},
    };
    EXPECT_EQ(heard, expected);
}

TEST_F(AuthStoreSignInTest, FormWalksThroughASignInAndShowsTheStoreError) {
    AuthStoreSignIn signIn(store);
    int signedIn = 0;
    int posted = 0;
    center->addObserver(AppNotification::scrivetSignedIn, [&](const NotificationCenter::UserInfo&) { ++posted; });
    SignInViewModel model(signIn, [&] { ++signedIn; });

    // The refused address leaves the form on the email step, with the reply's msg built into the
    // error line.
    model.setEmail("nobody");
    model.submitEmail();
    drainUntil([&] { return model.errorLine().has_value(); });
    EXPECT_EQ(model.errorLine(), std::optional<std::string>("Couldn't send code: bad address."));
    EXPECT_EQ(model.step(), SignInStep::email);

    model.setEmail("ada@example.com");
    EXPECT_EQ(model.errorLine(), std::nullopt) << "the corrected address takes the error away";
    // The store's own error is gone too, not just hidden by the form.
    EXPECT_EQ(store->lastError.value(), std::nullopt);
    model.pressSendCode();
    drainUntil([&] { return model.step() == SignInStep::code; });
    EXPECT_EQ(model.errorLine(), std::nullopt);
    EXPECT_EQ(model.codeSentLine(), "We sent a code to ada@example.com");

    // Only the digits are kept: "65 43-21" becomes "654321", the token looked for in the last
    // request below.
    EXPECT_TRUE(model.setCode("65 43-21"));
    model.pressVerify();
    drainUntil([&] { return model.step() == SignInStep::confirmation; });
    // Runs whatever is still queued after the confirmation step appears, so a late second callback
    // or notification would show in the counts.
    mainQueue.runUntilIdle();
    EXPECT_EQ(model.signedInLine(), "Signed in as ada@example.com");
    EXPECT_EQ(signedIn, 1);
    EXPECT_EQ(posted, 1);
    const auto body = http->requests().back().body.value_or("");
    // The quotes in the search make it match the whole token, not six digits inside a longer one.
    EXPECT_NE(body.find("\"654321\""), std::string::npos) << body;
}

// After a sign-out the next sign-in starts from an empty form: the new code is typed into an empty
// field and signs in at the first attempt (digits left from the first sign-in would be added to it).
TEST_F(AuthStoreSignInTest, ASecondSignInAfterASignOutStartsFromAnEmptyForm) {
    AuthStoreSignIn signIn(store);
    SignInViewModel model(signIn);
    // The same adapter and form serve both rounds, and the codes differ so that the second round
    // cannot pass on the first one's token.
    for (const char* code : {"654321", "123456"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(model.email(), "");
        EXPECT_EQ(model.code(), "");
        model.setEmail("ada@example.com");
        model.pressSendCode();
        drainUntil([&] { return model.step() == SignInStep::code; });
        EXPECT_EQ(model.code(), "");
        // Appending exposes leftovers: an uncleared "654321" would turn the second entry into
        // "654321123456".
        model.setCode(model.code() + code); // typed into the field as it is
        model.pressVerify();
        drainUntil([&] { return model.step() == SignInStep::confirmation; });
        EXPECT_EQ(model.errorLine(), std::nullopt);
        std::string sent;
        // Requests pile up over both rounds, so the loop overwrites sent until it holds the token
        // of the latest verify call.
        for (const auto& request : http->requests())
            if (request.url.find("auth/v1/verify") != std::string::npos)
                sent = nlohmann::json::parse(request.body.value_or("{}")).value("token", "");
        EXPECT_EQ(sent, code);
        store->signOut();
        // Checked without draining the queue: the form is back on the email step as soon as
        // signOut() returns.
        EXPECT_EQ(model.step(), SignInStep::email);
    }
}

// The notice the application shows with the form stays until the next sign-in.
TEST_F(AuthStoreSignInTest, TheNoticeStaysUntilTheNextSignIn) {
    AuthStoreSignIn signIn(store);
    SignInViewModel model(signIn);
    // The notice is set on the adapter rather than the store, and moving on to the code step must
    // not clear it.
    signIn.showNotice("Please sign in to dictate");
    EXPECT_EQ(model.noticeLine(), std::optional<std::string>("Please sign in to dictate"));
    model.setEmail("ada@example.com");
    model.pressSendCode();
    drainUntil([&] { return model.step() == SignInStep::code; });
    EXPECT_EQ(model.noticeLine(), std::optional<std::string>("Please sign in to dictate"));
    model.setCode("654321");
    model.pressVerify();
    drainUntil([&] { return model.step() == SignInStep::confirmation; });
    EXPECT_EQ(model.noticeLine(), std::nullopt);
    // The adapter's state is checked as well, since a notice left there could come back with a
    // later change.
    EXPECT_EQ(signIn.state().notice, std::nullopt);
    store->signOut();
    EXPECT_EQ(model.noticeLine(), std::nullopt) << "a sign-out brings no notice of its own";
}

TEST_F(AuthStoreSignInTest, ClosedFormStopsObservingTheStore) {
    int changes = 0;
    {
        // The inner scope destroys the form first and then the adapter, while the fixture keeps
        // the store alive.
        AuthStoreSignIn signIn(store);
        SignInViewModel model(signIn);
        model.setChangeHandler([&] { ++changes; });
        store->lastError.set(std::string("shown"));
        EXPECT_EQ(changes, 1);
    }
    // Sets three separate fields, because a subscription left on any one of them would call into
    // destroyed objects or raise the count above 1.
    store->lastError.set(std::string("after closing"));
    store->phase.set(AuthPhaseCodeSent{"ada@x"});
    store->sendingCode.set(false);
    EXPECT_EQ(changes, 1);
}

} // namespace
} // namespace scrivet
