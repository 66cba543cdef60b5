// The user's actions on the account data: facts, vocabulary coaching, reviews, the profile pair and
// the dictionary fix suggestions with their owner checks. Each is one backend call followed, when it
// succeeded and the engine still runs, by a refresh or a local update of the store.

#include "ScrivetCore/Store/SyncEngine.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/SyncEngineWork.hpp"

#include <algorithm>

namespace scrivet {

namespace {

// The result of a call whose error goes back to the caller.
template <class T>
struct Outcome {
    // After `catching` has run the call, exactly one side is set: `value` when the call returned,
    // `error` when it threw.
    std::optional<T> value;
    std::exception_ptr error;
};

// Wraps a call so that an exception travels back as data. The plain `onWorker` calls here learn of
// a failure only through an empty optional, which drops the reason; the fix suggestion calls need
// it for their completion. The returned function does not throw what `call` throws.
template <class T, class F>
std::function<Outcome<T>(const CancelToken&)> catching(F call) {
    return [call = std::move(call)](const CancelToken& token) {
        Outcome<T> outcome;
        try {
            outcome.value = call(token);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    };
}

// The error of a call's outcome. The worker hands over no outcome only when its step threw outside
// `catching`, which does not happen; the caller would then hear of a cancellation.
template <class T>
std::exception_ptr failure(const std::optional<Outcome<T>>& outcome) {
    // Null means success, so a caller that got null may dereference `outcome->value` unchecked.
    return outcome ? outcome->error : std::make_exception_ptr(CancellationError{});
}

// The answers after which a pull is asked for. The match is exact and case-sensitive; any other
// status is handed to the caller without a pull.
bool schedulesPull(std::string_view status) { return status == "accepted" || status == "deleted" || status == "stale"; }

} // namespace

// --- Fix suggestions --------------------------------------------------------------------------

std::optional<DictionaryFixOwner> SyncEngine::fixSuggestionOwner() const {
    // Without a signed-in owner and a session generation there is nothing to compare a caller's
    // owner with, so no suggestion call goes out.
    if (stopped_ || !ownerID_ || !sessionGenerationID_) return std::nullopt;
    // A token provider of another kind gives null here and counts as no owner, just like a bound
    // provider that is no longer current.
    const auto bound = std::dynamic_pointer_cast<OwnerBoundTokenProvider>(tokens_);
    if (!bound || !bound->isCurrent()) return std::nullopt;
    // The generation is given in uppercase. An owner built elsewhere needs the same form to match
    // in the checks below.
    return DictionaryFixOwner{*ownerID_, sessionGenerationID_->uppercaseString()};
}

void SyncEngine::pendingFixSuggestions(const DictionaryFixOwner& owner, FixSuggestionsCompletion done) {
    sequence_.assertOnSequence("SyncEngine::pendingFixSuggestions");
    done = orIgnore(std::move(done));
    // An empty optional differs from every owner, so this one comparison covers a stopped engine,
    // a missing session and an owner from an earlier session. The caller gets a cancellation and
    // nothing is sent.
    if (fixSuggestionOwner() != owner) return done({}, std::make_exception_ptr(CancellationError{}));
    auto sync = sync_;
    onWorker<Outcome<std::vector<DictionaryFixSuggestion>>>(
        catching<std::vector<DictionaryFixSuggestion>>(fetching(sync, &SupabaseSync::pendingFixSuggestions)),
        [self = shared_from_this(), done](std::optional<Outcome<std::vector<DictionaryFixSuggestion>>> outcome) {
            if (auto error = failure(outcome)) return done({}, error);
            done(std::move(*outcome->value), nullptr);
        });
}

// Sends the answer and hands back the server's status text, or the error of the call. The owner is
// checked twice: before sending, where a mismatch cancels the request, and after the reply, where
// a mismatch only skips the pull and the caller still gets the status.
void SyncEngine::answerFixSuggestion(const std::string& id, DictionaryFixAnswer answer, const DictionaryFixOwner& owner,
                                     FixAnswerCompletion done) {
    sequence_.assertOnSequence("SyncEngine::answerFixSuggestion");
    done = orIgnore(std::move(done));
    if (fixSuggestionOwner() != owner) return done({}, std::make_exception_ptr(CancellationError{}));
    auto sync = sync_;
    onWorker<Outcome<std::string>>(
        catching<std::string>(
            [sync, id, answer](const CancelToken& token) { return sync->answerFixSuggestion(id, answer, token); }),
        [self = shared_from_this(), owner, done](std::optional<Outcome<std::string>> outcome) {
            if (auto error = failure(outcome)) return done({}, error);
            // The server changed the dictionary: bring the change here, unless the session changed.
            if (self->fixSuggestionOwner() == owner && schedulesPull(*outcome->value)) self->scheduleRealtimePull();
            // This has to come after the status check above, because it moves the string out of
            // the outcome.
            done(std::move(*outcome->value), nullptr);
        });
}

// --- Facts and profile ------------------------------------------------------------------------

void SyncEngine::editUserFact(const std::string& id, const std::string& fact, Completion done) {
    sequence_.assertOnSequence("SyncEngine::editUserFact");
    done = orIgnore(std::move(done));
    if (stopped_) return done(false);
    // The evidence known locally is sent along with the new text. It is copied here, on the
    // sequence, so that the worker never reads the store. A fact that is not in the store, or a
    // list not loaded yet, sends an empty evidence list.
    std::vector<SupabaseSync::UserFact::Evidence> evidence;
    if (const auto& facts = store_.userFacts.value()) {
        const auto found = std::find_if(facts->begin(), facts->end(), [&](const auto& known) { return known.id == id; });
        if (found != facts->end()) evidence = found->evidence;
    }
    auto sync = sync_;
    onWorker<bool>(
        [sync, id, fact, evidence](const CancelToken& token) {
            sync->updateUserFact(id, fact, evidence, token);
            return true;
        },
        [self = shared_from_this(), done](std::optional<bool> updated) {
            // False does not prove that the fact is unchanged on the server: the engine may have
            // stopped after the update went through.
            if (!updated || self->stopped_) return done(false);
            // The fact is saved; the result says whether the profile was rebuilt from it.
            self->afterFactMutation(done);
        });
}

// Sends one text of the profile and, once the call has returned, writes the same text into the
// store without fetching the profile again. `send` and `field` must belong together: the compiler
// accepts any pair of matching types, and a wrong pair would store the text in another field than
// the one sent. The callers assert the sequence.
void SyncEngine::updateProfileField(std::string value,
                                    void (SupabaseSync::*send)(std::string_view, CancelToken) const,
                                    std::string UserProfile::*field, Completion done) {
    done = orIgnore(std::move(done));
    if (stopped_) return done(false);
    onWorker<bool>(
        [sync = sync_, send, value](const CancelToken& token) {
            ((*sync).*send)(value, token);
            // Only says that the call returned without throwing; a throw reaches the callback as
            // an empty optional.
            return true;
        },
        [self = shared_from_this(), field, value, done](std::optional<bool> updated) {
            if (!updated || self->stopped_) return done(false);
            // The profile is read now, not when the request was made. If a name and a text update
            // overlap, the second to finish builds on the first one's result instead of undoing
            // it. With no profile loaded, a default one with just this field is stored.
            auto profile = self->store_.userProfile.value().value_or(UserProfile{});
            profile.*field = value;
            self->store_.applyUserProfile(std::move(profile));
            done(true);
        });
}

void SyncEngine::updateDisplayName(const std::string& name, Completion done) {
    sequence_.assertOnSequence("SyncEngine::updateDisplayName");
    updateProfileField(name, &SupabaseSync::updateDisplayName, &UserProfile::displayName, std::move(done));
}

void SyncEngine::updateProfileText(const std::string& text, Completion done) {
    sequence_.assertOnSequence("SyncEngine::updateProfileText");
    updateProfileField(text, &SupabaseSync::updateProfileText, &UserProfile::profile, std::move(done));
}

// --- Insights and vocabulary ------------------------------------------------------------------

void SyncEngine::acceptedThenRefreshInsights(std::function<bool(const CancelToken&)> call, Completion done) {
    done = orIgnore(std::move(done));
    if (stopped_) return done(false);
    onWorker<bool>(std::move(call), [self = shared_from_this(), done](std::optional<bool> accepted) {
        // Stopped after the server accepted: false, and no refresh.
        if (!accepted || !*accepted || self->stopped_) return done(false);
        // The refresh reports no result of its own, so true means that the server accepted, even
        // if fetching the insights then failed. The caller hears it only after the refresh has
        // ended.
        self->refreshInsights([done] { done(true); });
    });
}

void SyncEngine::rewardedThenRefreshInsights(
    std::function<std::optional<VocabProgress::Reward>(const CancelToken&)> call,
                                             RewardCompletion done) {
    done = orIgnore(std::move(done));
    if (stopped_) return done(std::nullopt);
    onWorker<std::optional<VocabProgress::Reward>>(
        std::move(call), [self = shared_from_this(), done](std::optional<std::optional<VocabProgress::Reward>> reward) {
            // The outer optional is empty when the call threw, the inner one when the server
            // granted no reward. Both give the caller nullopt and skip the refresh.
            if (!reward || !*reward || self->stopped_) return done(std::nullopt);
            // Stored before the refresh, so the new progress shows at once and stays if the
            // refresh fails at its first fetch.
            self->store_.vocabProgress.set((*reward)->progress);
            self->refreshInsights([done, reward = **reward] { done(reward); });
        });
}

void SyncEngine::commitVocab(const std::string& word, const std::optional<std::string>& replaces,
                             const std::string& insightId, Completion done) {
    sequence_.assertOnSequence("SyncEngine::commitVocab");
    auto sync = sync_;
    // The arguments are captured by value because the worker runs after this method has returned,
    // when the caller's references may be gone. The helper checks for a stopped engine.
    acceptedThenRefreshInsights(
        [sync, word, replaces, insightId](const CancelToken& token) {
            return sync->commitVocab(word, replaces, insightId, token);
        },
                                std::move(done));
}

void SyncEngine::dismissInsight(const std::string& insightId, Completion done) {
    sequence_.assertOnSequence("SyncEngine::dismissInsight");
    auto sync = sync_;
    acceptedThenRefreshInsights(
        [sync, insightId](const CancelToken& token) { return sync->dismissInsight(insightId, token); }, std::move(done));
}

void SyncEngine::retireVocab(const std::string& word, const std::string& kind, Done done) {
    // The caller is told only that the work has ended, not whether the server accepted. `orIgnore`
    // is applied to the inner `done` because the lambda around it is never empty, so the helper's
    // own `orIgnore` could not catch an empty one.
    sequence_.assertOnSequence("SyncEngine::retireVocab");
    auto sync = sync_;
    acceptedThenRefreshInsights(
        [sync, word, kind](const CancelToken& token) { return sync->retireVocab(word, kind, token); },
                                [done = orIgnore(std::move(done))](bool) { done(); });
}

void SyncEngine::commitVocabPicks(const std::string& insightId, const std::vector<std::string>& words,
                                  RewardCompletion done) {
    sequence_.assertOnSequence("SyncEngine::commitVocabPicks");
    auto sync = sync_;
    // All picked words go in one call, so there is one reward and one refresh however many words
    // there are.
    rewardedThenRefreshInsights(
        [sync, insightId, words](const CancelToken& token) { return sync->commitVocabPicks(insightId, words, token); },
                                std::move(done));
}

void SyncEngine::commitCut(const std::string& insightId, const std::string& filler, RewardCompletion done) {
    sequence_.assertOnSequence("SyncEngine::commitCut");
    auto sync = sync_;
    rewardedThenRefreshInsights(
        [sync, insightId, filler](const CancelToken& token) { return sync->commitCut(insightId, filler, token); },
                                std::move(done));
}

void SyncEngine::dismissTighten(const std::string& id, Done done) {
    sequence_.assertOnSequence("SyncEngine::dismissTighten");
    done = orIgnore(std::move(done));
    if (stopped_) return done();
    // Gone from the store at once, also when the server never hears of it.
    auto items = store_.tighten.value();
    // The store is set only if an item was removed. An unknown or already dismissed id leaves it
    // untouched, but the request is still sent.
    if (std::erase_if(items, [&](const TightenItem& item) { return item.id == id; }) > 0)
        store_.tighten.set(std::move(items));
    auto sync = sync_;
    // The answer is ignored and the item is not put back on failure. It returns with a later
    // insight set if the server still lists it.
    onWorker<bool>([sync, id](const CancelToken& token) { return sync->dismissTighten(id, token); },
                   [self = shared_from_this(), done](std::optional<bool>) { done(); });
}

void SyncEngine::markReviewed(const std::string& word, Completion done) {
    sequence_.assertOnSequence("SyncEngine::markReviewed");
    done = orIgnore(std::move(done));
    if (stopped_) return done(false);
    auto sync = sync_;
    onWorker<bool>([sync, word](const CancelToken& token) { return sync->markReviewed(word, "word", token); },
                   [self = shared_from_this(), sync, done](std::optional<bool> answer) {
                       // Without an answer the old due reviews stay and no fetch follows.
                       if (!answer || self->stopped_) return done(false);
                       // The due reviews are fetched again whatever the server answered.
                       self->onWorker<std::vector<ReviewItem>>(
                           fetching(sync, &SupabaseSync::fetchDueReviews),
                           [self, done, answered = *answer](std::optional<std::vector<ReviewItem>> reviews) {
                               // A failed fetch keeps the list already in the store.
                               if (reviews && !self->stopped_) self->store_.dueReviews.set(std::move(*reviews));
                               // Reports the server's answer to the review, not the outcome of the
                               // fetch: an answer of true stays true when the fetch fails.
                               done(answered);
                           });
                   });
}

} // namespace scrivet
