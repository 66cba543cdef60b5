// The post-take hooks: which transform a setting names, what each hook does signed out, with the
// application gone, on a failed or blank answer and on cancellation, that the application is read on
// the main thread only, and the hooks installed on the real take controller (live and durable takes).

#include "ScrivetMac/Controller/PostTakeHooks.hpp"

#include "ScrivetMac/Controller/ControllerFixture.hpp"
#include "Support/AccountFakes.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace scrivet::test {
namespace {

using namespace std::chrono_literals;
using Builtin = DurableTakeRequestSnapshot::BuiltinTransform;
using Custom = DurableTakeRequestSnapshot::CustomTransform;

// Flattens a resolved transform to one string, so that expectations fit in a table of cases: no
// transform gives "none", `Builtin{"polish"}` gives "builtin polish". A custom transform shows its
// prompt, not its id, so "custom:t1" comes out as "custom Make it formal", which proves that the
// lookup took place.
std::string describe(const std::optional<PostCleanupTransform>& transform) {
    if (!transform) return "none";
    if (const auto* builtin = std::get_if<Builtin>(&*transform)) return "builtin " + builtin->wireID;
    return "custom " + std::get<Custom>(*transform).instruction;
}

struct RefineCall {
    std::string text;
    std::optional<std::string> instruction;
    std::optional<std::string> transform;
    std::optional<DestinationContext> context;
};

// Stands in for the refining client. It runs on the hook's worker, records what it was asked and
// then throws `error` if one is set, or else returns `answer` unchanged.
class FakeRefiner final : public NoteRefiner {
public:
    std::string refine(const std::string& text, const std::optional<std::string>& instruction,
                       const std::optional<std::string>& transform, const std::optional<DestinationContext>& context,
                       const CancelToken&) override {
        // Covers concurrent calls of `refine` only. The tests read `calls` and set `answer` and
        // `error` without the lock, so they must do so while no hook is running.
        std::lock_guard guard(mutex);
        // Recorded before the throw, so a refiner that fails still counts as asked.
        calls.push_back({text, instruction, transform, context});
        if (error) std::rethrow_exception(error);
        return answer;
    }
    std::mutex mutex;
    std::vector<RefineCall> calls;
    std::string answer = "Refined.";
    std::exception_ptr error;
};

// The title is derived from the text, so that a test can tell that its own text arrived:
// "Einkaufsliste" gives "Title of Einkaufsliste".
class FakeTitler final : public NoteTitler {
public:
    std::string title(const std::string& text, const CancelToken&) override {
        if (error) std::rethrow_exception(error);
        return "Title of " + text;
    }
    std::exception_ptr error;
};

// The application as the hooks see it. Each read notes whether it came on the main thread.
class FakeHookHost final : public PostTakeHookHost {
public:
    // Keeps a reference to the queue, so the queue must outlive the host.
    explicit FakeHookHost(MainQueue& main) : main_(main) {}

    bool isSignedIn() const override { return read(signedIn); }
    std::string autoApplyTransformSetting() const override { return read(setting); }
    std::optional<std::string> customTransformPrompt(const std::string& id) const override {
        const auto found = transforms.find(id);
        // An unknown id gives an empty optional, the same result a transform deleted by the user
        // would give.
        return read(found == transforms.end() ? std::nullopt : std::optional{found->second});
    }
    // Hands out the same `refiner` each time, so calls from several takes gather in one list,
    // while `refinerTokens` gets one entry for each client made.
    std::shared_ptr<NoteRefiner> makeRefiner(std::shared_ptr<TokenProvider> tokens) override {
        refinerTokens.push_back(std::move(tokens));
        return read(refiner);
    }
    std::shared_ptr<NoteTitler> makeTitler() override {
        ++titlersMade;
        return read(titler);
    }
    // Does not go through `read`, so the thread it runs on is not checked. The resolution is noted
    // before the possible throw. Without a `liveAnswer` the text comes back with the resolution
    // appended, as "Hi. (builtin polish)", which shows both what was passed in and which transform
    // was chosen.
    std::string applyLiveAutoTransform(const std::string& text, const std::optional<DestinationContext>&,
                                       const PostCleanupTransform& resolution, const CancelToken&) override {
        liveResolutions.push_back(describe(resolution));
        if (liveError) std::rethrow_exception(liveError);
        return liveAnswer.value_or(text + " (" + describe(resolution) + ")");
    }

    bool signedIn = true;
    std::string setting = "polish";
    std::map<std::string, std::string> transforms{{"t1", "Make it formal"}, {"t2", "Shorter"}};
    std::shared_ptr<FakeRefiner> refiner = std::make_shared<FakeRefiner>();
    std::shared_ptr<FakeTitler> titler = std::make_shared<FakeTitler>();
    std::vector<std::shared_ptr<TokenProvider>> refinerTokens;
    int titlersMade = 0;
    std::vector<std::string> liveResolutions;
    // Empty means the echoing default; a value replaces the whole answer, even when it is blank.
    std::optional<std::string> liveAnswer;
    std::exception_ptr liveError;
    // Mutable because the const getters count through `read`.
    mutable int offMainReads = 0;

private:
    // Every getter passes its value through here. A read off the main thread is counted, not
    // refused, so a test has to check `offMainReads` itself once the hooks have run.
    template <class T>
    T read(T value) const {
        if (!main_.isMainThread()) ++offMainReads;
        return value;
    }
    MainQueue& main_;
};

class PostTakeHooksTest : public ::testing::Test {
protected:
    // Needs `hooks` to be set: a test that resets them must make new ones before it ends.
    ~PostTakeHooksTest() override { hooks->shutdown(); }

    // Runs `body` on a worker, as the controller and the Slate store call the hooks, while the main
    // loop serves its hops.
    template <class F>
    auto onWorker(F body) {
        // The result type follows what `body` returns for a token. `body` is captured by reference
        // and so has to outlive the task.
        Task<decltype(body(CancelToken{}))> task([&](CancelToken token) { return body(token); });
        // The test's own thread is the main thread, so it must keep serving the loop here. Going
        // straight to `value()` would block it while the hook waits for its hop to that same
        // thread, and neither would go on. The limit of 5000 ms turns such a hang into a failed
        // expectation.
        EXPECT_TRUE(main.runUntil([&] { return task.isDone(); }, 5000ms));
        // Rethrows what the body threw, which the `EXPECT_THROW` checks around these helpers
        // depend on.
        return task.value();
    }
    std::string applyLive(const std::string& text) {
        return onWorker([&](CancelToken token) { return hooks->applyAutoTransform(text, std::nullopt, token); });
    }
    // Passes the fixture's `tokens` as they are at the time of the call, so a test that resets
    // them first calls the hook with a null provider.
    std::string applyDurable(const std::string& text, const PostCleanupTransform& transform,
                             std::optional<DestinationContext> context = std::nullopt) {
        return onWorker([&](CancelToken token) {
            return hooks->applyDurableAutoTransform(text, context, transform, tokens, token);
        });
    }

    // Declared first, hence destroyed last: the host and the hooks are both built on a reference
    // to it.
    RunLoop main;
    std::shared_ptr<FakeHookHost> host = std::make_shared<FakeHookHost>(main);
    std::shared_ptr<PostTakeHooks> hooks = PostTakeHooks::make(host, main);
    std::shared_ptr<TokenProvider> tokens = std::make_shared<FakeTokens>();
};

TEST(ResolveAutoTransform, EachSettingNamesItsTransform) {
    // The entry with an empty id is a trap: if "custom:" were looked up like other ids, it would
    // resolve to "custom never" instead of "none".
    const std::map<std::string, std::string> stored{{"t1", "Make it formal"}, {"", "never"}};
    const auto prompt = [&](const std::string& id) -> std::optional<std::string> {
        const auto found = stored.find(id);
        return found == stored.end() ? std::nullopt : std::optional{found->second};
    };
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "none"},
        {"polish", "builtin polish"},
        {"promptEngineer", "builtin promptEngineer"},
        {"custom:t1", "custom Make it formal"},
        {"custom:", "none"},        // an empty id names nothing, even if a transform had one
        {"custom:t9", "none"},      // no stored transform has it
        {"Polish", "none"},         // names are exact
        {"polish ", "none"},
        {"custom", "none"},
        {"custom:t1 ", "none"},
    };
    for (const auto& [setting, expected] : cases)
        EXPECT_EQ(describe(resolveAutoTransform(setting, prompt)), expected) << "setting \"" << setting << "\"";
}

TEST_F(PostTakeHooksTest, SnapshotFreezesTheSettingWhileSignedInAndNothingOtherwise) {
    struct Case {
        bool signedIn;
        std::string setting;
        std::string expected;
    };
    const std::vector<Case> cases{
        {true, "polish", "builtin polish"},  {true, "custom:t2", "custom Shorter"}, {true, "custom:", "none"},
        {true, "custom:gone", "none"},       {true, "", "none"},                    {false, "polish", "none"},
        {false, "custom:t1", "none"},
    };
    for (const auto& c : cases) {
        host->signedIn = c.signedIn;
        host->setting = c.setting;
        // Called directly, not through `onWorker`: the test is already on the main thread, and the
        // answer is there at once without the loop being served.
        EXPECT_EQ(describe(hooks->snapshotDurableAutoTransform()), c.expected)
            << (c.signedIn ? "signed in, " : "signed out, ") << c.setting;
    }
    host.reset();
    EXPECT_EQ(describe(hooks->snapshotDurableAutoTransform()), "none");
}

TEST_F(PostTakeHooksTest, LiveTransformFollowsTheCurrentSettingAndKeepsTheTextWhenThereIsNone) {
    struct Case {
        bool signedIn;
        std::string setting;
        std::string expected;
    };
    const std::vector<Case> cases{
        {true, "polish", "Hi. (builtin polish)"},
        {true, "promptEngineer", "Hi. (builtin promptEngineer)"},
        {true, "custom:t1", "Hi. (custom Make it formal)"},
        {true, "custom:", "Hi."},
        {true, "custom:gone", "Hi."},
        {true, "", "Hi."},
        {false, "polish", "Hi."},
    };
    for (const auto& c : cases) {
        host->signedIn = c.signedIn;
        host->setting = c.setting;
        EXPECT_EQ(applyLive("Hi."), c.expected) << c.setting;
    }
    EXPECT_EQ(host->liveResolutions.size(), 3u); // only the three that name a transform asked for one
    // The hooks ran on a worker, yet each counted read of the host came on the main thread, so the
    // hooks hop there before asking.
    EXPECT_EQ(host->offMainReads, 0);
}

TEST_F(PostTakeHooksTest, LiveTransformThatFailsOrAnswersBlankKeepsTheCleanedText) {
    host->liveError = std::make_exception_ptr(std::runtime_error("offline"));
    EXPECT_EQ(applyLive("Grüße an José."), "Grüße an José.");
    // Has to be cleared first, since the fake looks at `liveError` before `liveAnswer` and would
    // go on throwing.
    host->liveError = nullptr;
    host->liveAnswer = " \n\t ";
    EXPECT_EQ(applyLive("Grüße an José."), "Grüße an José.");
    host->liveAnswer = "  Grüße, José.\n";
    EXPECT_EQ(applyLive("Grüße an José."), "  Grüße, José.\n"); // a real answer is used as received
}

TEST_F(PostTakeHooksTest, DurableTransformRefinesWithTheFrozenTransformAndTheTakesTokens) {
    host->setting = ""; // the setting changed since the take started: the frozen transform still applies
    DestinationContext context;
    context.app = "Mail";
    EXPECT_EQ(applyDurable("Dear Zoë", Builtin{"polish"}, context), "Refined.");
    EXPECT_EQ(applyDurable("Dear Zoë", Custom{"Make it formal"}), "Refined.");

    ASSERT_EQ(host->refiner->calls.size(), 2u);
    const auto& builtin = host->refiner->calls[0];
    EXPECT_EQ(builtin.text, "Dear Zoë");
    // The two kinds travel differently: a builtin sends its wire id as `transform` and no
    // instruction, a custom one sends the fixed word "custom" and its prompt as the instruction.
    EXPECT_EQ(builtin.instruction, std::nullopt);
    EXPECT_EQ(builtin.transform, "polish");
    EXPECT_EQ(builtin.context, context);
    const auto& custom = host->refiner->calls[1];
    EXPECT_EQ(custom.instruction, "Make it formal");
    EXPECT_EQ(custom.transform, "custom");
    EXPECT_EQ(custom.context, std::nullopt);
    ASSERT_EQ(host->refinerTokens.size(), 2u);
    EXPECT_EQ(host->refinerTokens[0], tokens); // the take's own token source, not the current session's
    EXPECT_EQ(host->offMainReads, 0);
}

TEST_F(PostTakeHooksTest, DurableTransformKeepsTheTextOnFailureBlankAnswerOrMissingTokens) {
    host->refiner->error = std::make_exception_ptr(ScrivetError::http(500, "boom"));
    EXPECT_EQ(applyDurable("Dear Zoë", Builtin{"polish"}), "Dear Zoë");
    host->refiner->error = nullptr;
    host->refiner->answer = "\n  \n";
    EXPECT_EQ(applyDurable("Dear Zoë", Custom{"Shorter"}), "Dear Zoë");
    host->refiner->answer = " Dear Zoë, ";
    EXPECT_EQ(applyDurable("Dear Zoë", Custom{"Shorter"}), " Dear Zoë, ");

    // Three calls have been made by now: the failed one, the blank one and the real one. The count
    // must stay there, which shows that without tokens the refiner is not asked at all.
    const auto before = host->refiner->calls.size();
    tokens.reset();
    EXPECT_EQ(applyDurable("Dear Zoë", Builtin{"polish"}), "Dear Zoë");
    EXPECT_EQ(host->refiner->calls.size(), before);
}

// Other errors from the same two clients make the hooks fall back to the text they were given.
// Cancellation must pass through instead, or a cancelled take would carry on as though its
// transform had merely failed.
TEST_F(PostTakeHooksTest, CancellationIsNoFailure) {
    host->refiner->error = std::make_exception_ptr(CancellationError{});
    EXPECT_THROW(applyDurable("text", Builtin{"polish"}), CancellationError);
    host->liveError = std::make_exception_ptr(CancellationError{});
    EXPECT_THROW(applyLive("text"), CancellationError);
}

TEST_F(PostTakeHooksTest, CancelledTakeStopsWaitingForABusyMainThread) {
    // The main thread does not serve (as when it joins the controller's tasks at quit): a hook waiting
    // for it ends with its take's cancellation instead of waiting for ever.
    auto fetcher = hooks->titleFetcher();
    const std::vector<std::function<void(CancelToken)>> hooksWaiting{
        [&](CancelToken token) { hooks->applyAutoTransform("text", std::nullopt, token); },
        [&](CancelToken token) { hooks->applyDurableAutoTransform("text", std::nullopt, Builtin{"polish"}, tokens, token); },
        [&](CancelToken token) { fetcher("text", token); },
    };
    for (std::size_t i = 0; i < hooksWaiting.size(); ++i) {
        Task<> waiting([&](CancelToken token) { hooksWaiting[i](token); });
        // May land before the hook has begun or while it is already waiting for its hop; the
        // outcome has to be the same for both.
        waiting.cancel();
        // Blocks the main thread on purpose, without serving the loop, so only the cancellation
        // can end the hook's wait.
        waiting.wait();
        EXPECT_THROW(waiting.value(), CancellationError) << "hook " << i;
    }
    // Serves whatever the cancelled hooks left in the queue. The checks below show that a late hop
    // starts no transform, no refiner call and no titler.
    main.runUntilIdle(); // the abandoned hops find their callers gone
    EXPECT_TRUE(host->liveResolutions.empty());
    EXPECT_TRUE(host->refiner->calls.empty());
    EXPECT_EQ(host->titlersMade, 0);
}

TEST_F(PostTakeHooksTest, ApplicationGoneOrShutDownLeavesEveryHookInert) {
    for (const bool shutDown : {false, true}) {
        // Each round destroys or shuts down what it uses, so the next one needs a fresh host and
        // fresh hooks.
        host = std::make_shared<FakeHookHost>(main);
        hooks = PostTakeHooks::make(host, main);
        // Kept separately because the host, and the way to its refiner, is gone in the first round
        // when the calls are checked.
        const auto refiner = host->refiner;
        // Taken while the hooks still work, so the round covers a fetcher that is already in
        // someone's hands when they stop.
        auto fetcher = hooks->titleFetcher();
        if (shutDown) {
            hooks->shutdown();
        } else {
            host.reset();
        }
        const char* how = shutDown ? "shut down" : "application gone";
        EXPECT_EQ(describe(hooks->snapshotDurableAutoTransform()), "none") << how;
        EXPECT_EQ(applyLive("Text."), "Text.") << how;
        EXPECT_EQ(applyDurable("Text.", Builtin{"polish"}), "Text.") << how;
        // The transforms can fall back to the text they were given, but a title has no such
        // substitute, so the fetcher reports the failure by throwing.
        EXPECT_THROW(onWorker([&](CancelToken token) { return fetcher("Text.", token); }), TitleFailed) << how;
        EXPECT_TRUE(refiner->calls.empty()) << how;
        // Null in the round where the application is gone.
        if (host) {
            EXPECT_TRUE(host->liveResolutions.empty()) << how;
        }
    }
}

TEST_F(PostTakeHooksTest, TitleFetcherMakesItsClientOnceAndPassesItsErrors) {
    auto fetcher = hooks->titleFetcher();
    const auto title = [&](const std::string& text) {
        return onWorker([&](CancelToken token) { return fetcher(text, token); });
    };
    host->signedIn = false;
    EXPECT_THROW(title("Einkaufsliste"), TitleFailed);
    // Being signed out is noticed before a client is made, so the refused call leaves nothing
    // behind.
    EXPECT_EQ(host->titlersMade, 0);

    host->signedIn = true;
    EXPECT_EQ(title("Einkaufsliste"), "Title of Einkaufsliste");
    EXPECT_EQ(title("Reise nach Köln"), "Title of Reise nach Köln");
    // The client is made at the first title asked for while signed in and then kept: two titles,
    // one client.
    EXPECT_EQ(host->titlersMade, 1);

    host->titler->error = std::make_exception_ptr(std::runtime_error("HTTP 502"));
    EXPECT_THROW(title("Notiz"), std::runtime_error);

    // Signed out again: refused before the client is asked.
    host->signedIn = false;
    // Cleared so that the `TitleFailed` below can come only from being signed out, not from the
    // titler.
    host->titler->error = nullptr;
    EXPECT_THROW(title("Notiz"), TitleFailed);

    // The fetcher outliving the hooks refuses too.
    host->signedIn = true;
    hooks->shutdown();
    hooks.reset();
    EXPECT_THROW(title("Notiz"), TitleFailed);
    // The fixture's destructor calls `shutdown` through this pointer, so it must not stay null.
    hooks = PostTakeHooks::make(host, main);
}

// The hooks installed on the take controller, through whole takes.
class PostTakeHooksControllerTest : public ControllerFixture {
protected:
    // Runs before the base fixture is torn down, so the hooks are shut down while the members of
    // `ControllerFixture` still exist.
    ~PostTakeHooksControllerTest() override { hooks->shutdown(); }

    std::shared_ptr<FakeHookHost> host = std::make_shared<FakeHookHost>(mainQueue);
    std::shared_ptr<PostTakeHooks> hooks = PostTakeHooks::make(host, mainQueue);
};

TEST_F(PostTakeHooksControllerTest, LiveTakeIsTransformedByTheCurrentSetting) {
    makeController();
    hooks->install(*controller);
    // Set after `install`, which shows that installing does not capture the setting.
    host->setting = "custom:t1";
    record(25);
    finishRun({PipelineEvent::completed(result("Send it today."))});
    ASSERT_EQ(finishing->insertions.size(), 1u);
    EXPECT_EQ(finishing->insertions[0].cleaned, "Send it today. (custom Make it formal)");
    // The text from before the transform is kept beside the result.
    EXPECT_EQ(finishing->insertions[0].preTransformCleaned, "Send it today.");
}

TEST_F(PostTakeHooksControllerTest, DurableTakeAppliesTheTransformFrozenAtItsStart) {
    makeController(/*durable=*/true);
    hooks->install(*controller);
    host->setting = "promptEngineer";
    record(25);
    ASSERT_EQ(durability->recipes.size(), 1u);
    // The recipe holds the resolved transform before the run finishes, so later changes to the
    // setting cannot reach it.
    EXPECT_EQ(describe(durability->recipes[0].autoApplyTransform), "builtin promptEngineer");

    host->setting = ""; // changed while the take runs
    host->refiner->answer = "You are an assistant. Send it today.";
    finishRun({PipelineEvent::completed(result("Send it today."))});
    ASSERT_EQ(host->refiner->calls.size(), 1u);
    EXPECT_EQ(host->refiner->calls[0].transform, "promptEngineer");
    ASSERT_EQ(host->refinerTokens.size(), 1u);
    // The cast shows that the refiner was given a provider bound to the take's owner.
    const auto owned = std::dynamic_pointer_cast<OwnerBoundTokenProvider>(host->refinerTokens[0]);
    ASSERT_NE(owned, nullptr);
    ASSERT_EQ(finishing->insertions.size(), 1u);
    EXPECT_EQ(finishing->insertions[0].cleaned, "You are an assistant. Send it today.");
    // A durable take goes through the refiner alone; the host's live transform must not run as
    // well, or the text would be rewritten twice.
    EXPECT_TRUE(host->liveResolutions.empty());
}

// A custom transform is frozen with its prompt, so that a transform deleted or edited while the take
// runs still rewrites it as the user asked when it started.
TEST_F(PostTakeHooksControllerTest, DurableTakeIsRewrittenWithThePromptOfTheCustomTransformItStartedWith) {
    makeController(/*durable=*/true);
    hooks->install(*controller);
    host->setting = "custom:t1";
    record(25);
    ASSERT_EQ(durability->recipes.size(), 1u);
    EXPECT_EQ(describe(durability->recipes[0].autoApplyTransform), "custom Make it formal");

    // The setting still names t1, so looking it up again now would find nothing and leave "Send it
    // today." as it was. The rewritten text below therefore proves that the frozen prompt was
    // used.
    host->transforms.clear(); // deleted while the take runs
    host->refiner->answer = "Please send it today.";
    finishRun({PipelineEvent::completed(result("Send it today."))});
    ASSERT_EQ(host->refiner->calls.size(), 1u);
    EXPECT_EQ(host->refiner->calls[0].text, "Send it today.");
    EXPECT_EQ(host->refiner->calls[0].transform, "custom");
    EXPECT_EQ(host->refiner->calls[0].instruction, "Make it formal");
    ASSERT_EQ(finishing->insertions.size(), 1u);
    EXPECT_EQ(finishing->insertions[0].cleaned, "Please send it today.");
    EXPECT_EQ(finishing->insertions[0].preTransformCleaned, "Send it today.");
    EXPECT_TRUE(host->liveResolutions.empty());
}

TEST_F(PostTakeHooksControllerTest, HooksGoneLeaveTheTakeUntransformed) {
    makeController();
    hooks->install(*controller);
    hooks->shutdown();
    hooks = PostTakeHooks::make(host, mainQueue); // the installed closures held the old hooks weakly
    record(25);
    finishRun({PipelineEvent::completed(result("Send it today."))});
    ASSERT_EQ(finishing->insertions.size(), 1u);
    // The host is still signed in with "polish" set, so a closure that reached working hooks would
    // have given "Send it today. (builtin polish)". The new hooks were never installed on this
    // controller and play no part.
    EXPECT_EQ(finishing->insertions[0].cleaned, "Send it today.");
    EXPECT_TRUE(host->liveResolutions.empty());
}

} // namespace
} // namespace scrivet::test
