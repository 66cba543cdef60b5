// The sign-in form's model over a fake sign-in state: the code filter, the step and lines per phase,
// when the buttons are enabled, what Return, the buttons and the link start, the texts kept across
// steps and emptied by a new code or the end of a session, the error line under every step until a
// field changes, the notice line and the signed-in callback.

#include "ScrivetMac/Account/SignInViewModel.hpp"
#include "ScrivetMac/Account/FakeSignInAuth.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace scrivet {
namespace {

using Calls = std::vector<std::string>;

TEST(SignInCodeFilter, KeepsTheFirstEightNumericCharactersInOrder) {
    const struct {
        const char* typed;
        const char* kept;
    } cases[] = {
        {"12 34-56", "123456"},
        {"1234567890", "12345678"},         // a pasted 10-digit number
        {" 123-456-789 ", "12345678"},
        {"", ""},
        {"abc-@ ", ""},
        {"\u0661\u0662\u0663\u0664\u0665\u0666", "\u0661\u0662\u0663\u0664\u0665\u0666"}, // Arabic-Indic digits
        {"\uFF11\uFF12 \uFF13", "\uFF11\uFF12\uFF13"},  // full-width digits
        {"\u00BD\u2167x9", "\u00BD\u21679"},            // other and letter numbers count as numbers
        {"1\u03012\u20E33", "123"},                      // marks after a digit are not numbers
        {"\xFF" "12\xC3", "12"},                         // bytes that are no UTF-8
        {"\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669", "\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668"},
    };
    for (const auto& c : cases) EXPECT_EQ(filteredSignInCode(c.typed), c.kept) << c.typed;
}

class SignInModelTest : public ::testing::Test {
protected:
    void SetUp() override { model.setChangeHandler([this] { ++changes; }); }

    void toCodeStep(const std::string& email = "ada@example.com") { auth.setPhase(AuthPhaseCodeSent{email}); }

    test::FakeSignInAuth auth;
    int signedInCalls = 0;
    int changes = 0;
    SignInViewModel model{auth, [this] { ++signedInCalls; }};
};

TEST_F(SignInModelTest, TypedCodeIsFilteredAndWrittenBackOnlyWhenItChanged) {
    toCodeStep();
    const struct {
        const char* typed;
        const char* code;
        bool rewritten;
    } cases[] = {
        {"12 34-56", "123456", true},
        {"123456", "123456", false}, // the write-back runs the filter again and changes nothing
        {"12345678901", "12345678", true},
        {"12345678", "12345678", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model.setCode(c.typed), c.rewritten) << c.typed;
        EXPECT_EQ(model.code(), c.code) << c.typed;
    }
}

TEST_F(SignInModelTest, StepAndLinesFollowThePhase) {
    const struct {
        AuthPhase phase;
        SignInStep step;
        const char* codeSent;
        const char* signedIn;
    } cases[] = {
        {AuthPhaseSignedOut{}, SignInStep::email, "", ""},
        {AuthPhaseCodeSent{"zoë@café.fr"}, SignInStep::code, "We sent a code to zoë@café.fr", ""},
        {AuthPhaseSignedIn{"ada@example.com"}, SignInStep::confirmation, "", "Signed in as ada@example.com"},
        {AuthPhaseSignedIn{""}, SignInStep::confirmation, "", "Signed in as "},
    };
    for (const auto& c : cases) {
        const int before = changes;
        auth.setPhase(c.phase);
        EXPECT_EQ(model.step(), c.step);
        EXPECT_EQ(model.codeSentLine(), c.codeSent);
        EXPECT_EQ(model.signedInLine(), c.signedIn);
        EXPECT_GT(changes, before) << "the view re-renders";
    }
}

TEST_F(SignInModelTest, ButtonsAreEnabledByTheirTests) {
    const struct {
        const char* email;
        bool sending;
        bool canSend;
    } sends[] = {
        {"", false, false}, {"ada", false, false}, {"ada@", false, true}, {"@", false, true},
        {"ada@example.com", true, false}, {" ada@example.com ", false, true}, // not trimmed, not validated
        {"ada\uFF20example.com", false, false},                               // only "@" counts
    };
    for (const auto& c : sends) {
        auth.set({AuthPhaseSignedOut{}, std::nullopt, c.sending});
        model.setEmail(c.email);
        EXPECT_EQ(model.canSendCode(), c.canSend) << c.email << " sending " << c.sending;
    }
    toCodeStep();
    const struct {
        const char* code;
        bool canVerify;
    } verifies[] = {{"", false}, {"12345", false}, {"123456", true}, {"12345678", true},
                    {"\u0661\u0662\u0663\u0664\u0665", false}, {"\u0661\u0662\u0663\u0664\u0665\u0666", true}};
    for (const auto& c : verifies) {
        model.setCode(c.code);
        EXPECT_EQ(model.canVerify(), c.canVerify) << c.code;
    }
}

// Return sends or verifies what was typed; a disabled button starts nothing.
TEST_F(SignInModelTest, ReturnReachesTheStoreWhereTheButtonIsDisabled) {
    const struct {
        const char* name;
        SignInState state;
        const char* email;
        const char* code;
        void (SignInViewModel::*action)();
        Calls calls;
    } cases[] = {
        {"send button", {AuthPhaseSignedOut{}}, "ada@example.com", "", &SignInViewModel::pressSendCode, {"sendCode(ada@example.com)"}},
        {"send button without @", {AuthPhaseSignedOut{}}, "ada", "", &SignInViewModel::pressSendCode, {}},
        {"Return without @", {AuthPhaseSignedOut{}}, "ada", "", &SignInViewModel::submitEmail, {"sendCode(ada)"}},
        {"Return untrimmed", {AuthPhaseSignedOut{}}, " ada@x ", "", &SignInViewModel::submitEmail, {"sendCode( ada@x )"}},
        {"send button in flight", {AuthPhaseSignedOut{}, std::nullopt, true}, "ada@x", "", &SignInViewModel::pressSendCode, {}},
        {"Return in flight", {AuthPhaseSignedOut{}, std::nullopt, true}, "ada@x", "", &SignInViewModel::submitEmail, {"sendCode(ada@x)"}},
        {"verify button", {AuthPhaseCodeSent{"ada@x"}}, "", "123456", &SignInViewModel::pressVerify, {"verify(123456)"}},
        {"verify button with 5 digits", {AuthPhaseCodeSent{"ada@x"}}, "", "12345", &SignInViewModel::pressVerify, {}},
        {"Return with 5 digits", {AuthPhaseCodeSent{"ada@x"}}, "", "12345", &SignInViewModel::submitCode, {"verify(12345)"}},
        {"Return with no code", {AuthPhaseCodeSent{"ada@x"}}, "", "", &SignInViewModel::submitCode, {"verify()"}},
        {"different email", {AuthPhaseCodeSent{"ada@x"}}, "", "", &SignInViewModel::useDifferentEmail, {"signOut"}},
        // A control of another step is not shown: nothing reaches the store.
        {"Return in e-mail field when signed in", {AuthPhaseSignedIn{"ada@x"}}, "ada@x", "", &SignInViewModel::submitEmail, {}},
        {"Return in code field when signed out", {AuthPhaseSignedOut{}}, "", "123456", &SignInViewModel::submitCode, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auth.set(c.state);
        model.setEmail(c.email);
        model.setCode(c.code);
        auth.calls.clear();
        (model.*c.action)();
        EXPECT_EQ(auth.calls, c.calls);
    }
}

// "Use a different email" keeps what was typed; the code sent then is a new one, whose field starts
// empty (digits left from the code before would be added to it and spoil it).
TEST_F(SignInModelTest, DifferentEmailKeepsTheAddressAndTheNewCodeStartsEmpty) {
    model.setEmail("ada@example.com");
    model.submitEmail();
    toCodeStep();
    model.setCode("12 3");
    model.useDifferentEmail();
    EXPECT_EQ(model.step(), SignInStep::email);
    EXPECT_EQ(model.email(), "ada@example.com");
    EXPECT_EQ(model.code(), "123");
    toCodeStep("bob@example.com");
    EXPECT_EQ(model.code(), "");
    EXPECT_EQ(model.codeSentLine(), "We sent a code to bob@example.com");
    EXPECT_EQ(model.email(), "ada@example.com");
}

// Which phase changes empty which field: a code sent (to any address) empties the code; the end of a
// session empties both, so that the next sign-in starts afresh. The same phase announced again
// changes nothing.
TEST_F(SignInModelTest, ANewCodeOrTheEndOfASessionEmptiesTheForm) {
    const struct {
        const char* name;
        AuthPhase from;
        AuthPhase to;
        const char* email;
        const char* code;
    } cases[] = {
        {"a code sent", AuthPhaseSignedOut{}, AuthPhaseCodeSent{"ada@x"}, "ada@x", ""},
        {"a code sent to another address", AuthPhaseCodeSent{"ada@x"}, AuthPhaseCodeSent{"bob@x"}, "ada@x", ""},
        {"the same code step again", AuthPhaseCodeSent{"ada@x"}, AuthPhaseCodeSent{"ada@x"}, "ada@x", "654321"},
        {"back to the address", AuthPhaseCodeSent{"ada@x"}, AuthPhaseSignedOut{}, "ada@x", "654321"},
        {"signed in", AuthPhaseCodeSent{"ada@x"}, AuthPhaseSignedIn{"ada@x"}, "ada@x", "654321"},
        {"signed out", AuthPhaseSignedIn{"ada@x"}, AuthPhaseSignedOut{}, "", ""},
        {"signed in as another", AuthPhaseSignedIn{"ada@x"}, AuthPhaseSignedIn{"bob@x"}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auth.setPhase(c.from);
        model.setEmail("ada@x");
        model.setCode("654321");
        const int before = changes;
        auth.setPhase(c.to);
        EXPECT_EQ(model.email(), c.email);
        EXPECT_EQ(model.code(), c.code);
        EXPECT_GT(changes, before) << "the fields show the model's texts again";
    }
}

// An error is about what the form held when it came: a changed address or code takes it away; the same
// text again, or a code the filter leaves as it was, does not.
TEST_F(SignInModelTest, ChangingAFieldClearsTheErrorLine) {
    const struct {
        const char* name;
        AuthPhase phase;
        void (*edit)(SignInViewModel&);
        bool cleared;
    } cases[] = {
        {"address changed", AuthPhaseSignedOut{}, [](SignInViewModel& m) { m.setEmail("ada@example.com"); }, true},
        {"address the same", AuthPhaseSignedOut{}, [](SignInViewModel& m) { m.setEmail("ada@example"); }, false},
        {"a digit typed", AuthPhaseCodeSent{"ada@x"}, [](SignInViewModel& m) { m.setCode("1234"); }, true},
        {"a digit erased", AuthPhaseCodeSent{"ada@x"}, [](SignInViewModel& m) { m.setCode("12"); }, true},
        {"a letter filtered out", AuthPhaseCodeSent{"ada@x"}, [](SignInViewModel& m) { m.setCode("123a"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auth.setPhase(c.phase);
        model.setEmail("ada@example");
        model.setCode("123");
        auth.set({c.phase, std::string("Couldn't send code: Unable to validate email address: invalid format.")});
        auth.calls.clear();
        c.edit(model);
        EXPECT_EQ(model.errorLine().has_value(), !c.cleared);
        EXPECT_EQ(auth.calls, c.cleared ? Calls{"clearError"} : Calls{});
    }
    // Without an error a change asks nothing of the store.
    auth.set({AuthPhaseCodeSent{"ada@x"}});
    auth.calls.clear();
    model.setCode("9");
    EXPECT_EQ(auth.calls, Calls{});
}

TEST_F(SignInModelTest, NoticeLineShowsWhyTheFormCameForward) {
    EXPECT_EQ(model.noticeLine(), std::nullopt);
    const int before = changes;
    auth.showNotice(std::string(SignInText::dictationNeedsSignIn));
    EXPECT_EQ(model.noticeLine(), std::optional<std::string>("Please sign in to dictate"));
    EXPECT_GT(changes, before);
    EXPECT_EQ(model.step(), SignInStep::email);
}

TEST_F(SignInModelTest, ErrorLineShowsTheStoreTextUnderEveryStep) {
    for (const AuthPhase& phase : {AuthPhase(AuthPhaseSignedOut{}), AuthPhase(AuthPhaseCodeSent{"ada@x"}),
                                  AuthPhase(AuthPhaseSignedIn{"ada@x"})}) {
        auth.set({phase, std::string("Couldn't send code: {\"msg\":\"<b>rate</b> limited\"}")});
        EXPECT_EQ(model.errorLine(), std::optional<std::string>("Couldn't send code: {\"msg\":\"<b>rate</b> limited\"}"));
        auth.set({phase, std::nullopt});
        EXPECT_EQ(model.errorLine(), std::nullopt);
    }
}

TEST_F(SignInModelTest, SignedInCallbackRunsOncePerChangeToSignedIn) {
    toCodeStep();
    EXPECT_EQ(signedInCalls, 0);
    auth.setPhase(AuthPhaseSignedIn{"ada@x"});
    EXPECT_EQ(signedInCalls, 1);
    EXPECT_EQ(model.step(), SignInStep::confirmation) << "the callback sees the new step";
    auth.setPhase(AuthPhaseSignedIn{"ada@x"}); // the same value announced again is no change
    auth.set({AuthPhaseSignedIn{"ada@x"}, std::string("late error")});
    EXPECT_EQ(signedInCalls, 1);
    auth.setPhase(AuthPhaseSignedOut{});
    auth.setPhase(AuthPhaseSignedIn{"bob@x"});
    EXPECT_EQ(signedInCalls, 2);
}

TEST(SignInModel, OpenedWhileSignedInShowsTheConfirmationWithoutTheCallback) {
    test::FakeSignInAuth auth;
    auth.setPhase(AuthPhaseSignedIn{"ada@x"});
    int calls = 0;
    {
        SignInViewModel model(auth, [&] { ++calls; });
        EXPECT_EQ(model.step(), SignInStep::confirmation);
        EXPECT_EQ(model.signedInLine(), "Signed in as ada@x");
        EXPECT_EQ(auth.observerCount(), 1u);
    }
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(auth.observerCount(), 0u) << "a closed form stops observing";
    auth.setPhase(AuthPhaseSignedOut{});
}

} // namespace
} // namespace scrivet
