// Settings, dictation languages, insights and profile: the account data the engine pulls and pushes,
// and the follow-up of a fact change.
//
// The settings' unsent mark. A settings push that does not reach the account would otherwise be
// undone silently by the next pull, which applies the account's older copy over the change made
// offline. So a push request sets the owner's mark ("scrivet.settingsUnsent.<owner>") before anything
// is sent, and only a push whose document and languages both reached the account (and that no newer
// request replaced) removes it. While the mark is set, the settings step of a pull pushes the local
// settings instead of applying the account's copy, and the languages pull leaves the local languages
// alone. A request whose settings equal the account's copy as this engine last saw it (the echo push
// of a pulled change) sets no mark: nothing local is pending, and a failed echo must not later push
// a stale copy over a newer change of another device.

#include "ScrivetCore/Store/SyncEngine.hpp"

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/StoreFiles.hpp"
#include "ScrivetCore/Store/SyncEngineWork.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {

// Nothing to load: the unsent mark is read from the defaults whenever it matters.
void SyncEngine::loadAccountState() {}

void SyncEngine::cancelAccountTasks() { settingsPushTask_.cancel(); }

// --- Settings ---------------------------------------------------------------------------------

bool SyncEngine::settingsUnsent() const {
    return env_.defaults->boolean(settingsUnsentKeyFor(ownerID_)).value_or(false);
}

void SyncEngine::markSettingsUnsent(const Settings& settings) {
    if (accountSettings_ && *accountSettings_ == settings) return;
    if (settingsUnsent()) return;
    env_.defaults->setBoolean(settingsUnsentKeyFor(ownerID_), true);
}

void SyncEngine::pushSettings() {
    sequence_.assertOnSequence("SyncEngine::pushSettings");
    if (stopped_) return;
    markSettingsUnsent(store_.settings.value());
    startSettingsPush([] {});
}

void SyncEngine::startSettingsPush(Done done) {
    settingsPushTask_.cancel();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    settingsPushTask_.cancelled = cancelled;
    // The task holds the engine until it ends; the owner is the one of the request.
    env_.mainQueue->post([self = shared_from_this(), cancelled, owner = ownerID_, done = std::move(done)] {
        self->runSettingsPush(cancelled, owner, done);
    });
}

void SyncEngine::runSettingsPush(const std::shared_ptr<std::atomic<bool>>& cancelled, const Owner& owner, Done done) {
    if (stopped_ || cancelled->load()) return done();
    // The settings as they are when the task runs: the last of a burst of requests sends the latest.
    const Settings pushed = store_.settings.value();
    std::optional<std::string> document;
    try {
        document = StoreFiles::encode(Json(pushed));
    } catch (const std::exception& error) {
        syncLog().error("event=settings_encode_failed " + Log::kv("error", error.what()));
    }
    auto sync = sync_;
    onWorker<bool>(
        [sync, document](const CancelToken& token) {
            if (!document) return false;
            sync->pushSettings(*document, token);
            return true;
        },
        [self = shared_from_this(), cancelled, owner, pushed, done](std::optional<bool> documentResult) {
            const bool documentSent = documentResult.value_or(false);
            // A cancelled push leaves the mark to the request that replaced it.
            if (cancelled->load() || self->stopped_ || self->ownerID_ != owner) return done();
            const auto languages = self->store_.settings.value().dictationLanguageIds;
            auto client = self->sync_;
            self->onWorker<bool>(
                [client, languages](const CancelToken& token) {
                    client->pushDictationLanguages(languages, token);
                    return true;
                },
                [self, cancelled, pushed, languages, documentSent, done](std::optional<bool> languagesResult) {
                    if (cancelled->load() || self->stopped_) return done();
                    Settings sent = pushed;
                    sent.dictationLanguageIds = languages;
                    if (documentSent && languagesResult.value_or(false)) {
                        self->accountSettings_ = sent;
                        self->env_.defaults->remove(settingsUnsentKeyFor(self->ownerID_));
                    } else {
                        syncLog().error(std::string("event=settings_push_failed document=") +
                                        (documentSent ? "sent" : "unsent"));
                        self->markSettingsUnsent(sent);
                    }
                    done();
                });
        });
}

void SyncEngine::settingsPullApply(Done done) {
    sequence_.assertOnSequence("SyncEngine::settingsPullApply");
    if (stopped_) return done();
    if (settingsUnsent()) {
        // The account's copy is older than the change made here: send ours rather than revert it.
        syncLog().notice("event=settings_unsent_pushed_instead_of_pulled");
        return startSettingsPush(std::move(done));
    }
    auto sync = sync_;
    onWorker<std::optional<std::string>>(
        fetching(sync, &SupabaseSync::pullSettings),
        [self = shared_from_this(), done](std::optional<std::optional<std::string>> pulled) {
            if (!pulled || !*pulled || self->stopped_) return done();
            // A local change made while the pull was on the wire is pending: it wins.
            if (self->settingsUnsent()) return done();
            Settings remote;
            try {
                remote = parseJson(**pulled).get<Settings>();
            } catch (const std::exception& error) {
                syncLog().error("event=settings_pull_undecodable " + Log::kv("error", error.what()));
                return done();
            }
            self->accountSettings_ = remote;
            if (remote != self->store_.settings.value()) {
                self->store_.settings.set(std::move(remote));
                if (self->env_.notifications)
                    self->env_.notifications->post(AppNotification::scrivetSettingsChanged);
            }
            done();
        });
}

void SyncEngine::pullDictationLanguages(Done done) {
    sequence_.assertOnSequence("SyncEngine::pullDictationLanguages");
    done = orIgnore(std::move(done));
    if (stopped_) return done();
    auto sync = sync_;
    onWorker<std::optional<std::vector<std::string>>>(
        fetching(sync, &SupabaseSync::pullDictationLanguages),
        [self = shared_from_this(), done](std::optional<std::optional<std::vector<std::string>>> ids) {
            if (!ids || !*ids || self->stopped_) return done();
            if (self->settingsUnsent()) {
                syncLog().notice("event=dictation_languages_kept reason=settings_unsent");
                return done();
            }
            self->store_.applyDictationLanguageIds(**ids);
            if (self->accountSettings_ && !(*ids)->empty())
                self->accountSettings_->dictationLanguageIds = self->store_.settings.value().dictationLanguageIds;
            done();
        });
}

// --- Profile and facts ------------------------------------------------------------------------

void SyncEngine::refreshUserProfile(Done done) {
    sequence_.assertOnSequence("SyncEngine::refreshUserProfile");
    done = orIgnore(std::move(done));
    if (stopped_) return done();
    auto sync = sync_;
    onWorker<std::optional<UserProfile>>(
        fetching(sync, &SupabaseSync::fetchUserProfile),
        [self = shared_from_this(), sync, done](std::optional<std::optional<UserProfile>> profile) {
            if (!profile || self->stopped_) return done();
            self->store_.applyUserProfile(*profile);
            self->onWorker<std::vector<SupabaseSync::UserFact>>(
                fetching(sync, &SupabaseSync::fetchUserFacts),
                [self, done](std::optional<std::vector<SupabaseSync::UserFact>> facts) {
                    if (facts && !self->stopped_) self->store_.userFacts.set(std::move(*facts));
                    done();
                });
        });
}

void SyncEngine::afterFactMutation(Completion done) {
    sequence_.assertOnSequence("SyncEngine::afterFactMutation");
    done = orIgnore(std::move(done));
    if (stopped_) return done(false);
    auto sync = sync_;
    onWorker<bool>(
        [sync](const CancelToken& token) {
            sync->rebuildOwnProfile(token);
            return true;
        },
        [self = shared_from_this(), done](std::optional<bool> rebuilt) {
            if (self->stopped_) return done(false);
            // The profile and facts are fetched again whether the rebuild succeeded or not.
            self->refreshUserProfile([done, succeeded = rebuilt.value_or(false)] { done(succeeded); });
        });
}

// --- Insights ---------------------------------------------------------------------------------

void SyncEngine::applyInsightSet(const InsightSet& set) {
    store_.insights.set(set);
    store_.tighten.set(set.tighten);
}

void SyncEngine::refreshInsights(Done done) {
    sequence_.assertOnSequence("SyncEngine::refreshInsights");
    done = orIgnore(std::move(done));
    if (stopped_ || !ownerID_) return done();
    auto sync = sync_;
    onWorker<InsightSet>(fetching(sync, &SupabaseSync::fetchInsights),
                         [self = shared_from_this(), done](std::optional<InsightSet> set) {
                             // A failed first fetch changes nothing and fetches nothing else.
                             if (!set || self->stopped_) return done();
                             self->applyInsightSet(*set);
                             self->refreshInsightsDetails(set->generatedAt.has_value(), done);
                         });
}

// Vocabulary, progress and due reviews (a failure skips only its own), then, when the server has not
// computed insights yet, its computation and one more fetch of the set.
void SyncEngine::refreshInsightsDetails(bool generated, Done done) {
    auto sync = sync_;
    auto self = shared_from_this();
    onWorker<std::vector<VocabItem>>(fetching(sync, &SupabaseSync::fetchVocabulary), [self, sync, generated,
                                                                                        done](auto vocabulary) {
        if (self->stopped_) return done();
        if (vocabulary) self->store_.vocabulary.set(std::move(*vocabulary));
        self->onWorker<VocabProgress>(fetching(sync, &SupabaseSync::fetchVocabProgress), [self, sync, generated,
                                                                                           done](auto progress) {
            if (self->stopped_) return done();
            if (progress) self->store_.vocabProgress.set(std::move(*progress));
            self->onWorker<std::vector<ReviewItem>>(fetching(sync, &SupabaseSync::fetchDueReviews),
                                                    [self, sync, generated, done](auto reviews) {
                if (self->stopped_) return done();
                if (reviews) self->store_.dueReviews.set(std::move(*reviews));
                if (generated) return done();
                self->onWorker<bool>(fetching(sync, &SupabaseSync::ensureInsightsRefresh),
                                     [self, sync, done](auto asked) {
                    if (!asked || !*asked || self->stopped_) return done();
                    self->onWorker<InsightSet>(fetching(sync, &SupabaseSync::fetchInsights), [self, done](auto again) {
                        if (again && !self->stopped_) self->applyInsightSet(*again);
                        done();
                    });
                });
            });
        });
    });
}

} // namespace scrivet
