/*
 * Turns notices from other parts into actions on the store, host, take control, chip and toasts.
 * install() subscribes to the four notices, and the term handlers check their payload before they
 * act. Edits and deletions go to whichever sync engine the host has at that moment, while learned
 * terms carry their own engine and session, which undoLearned() checks again when the user taps
 * Undo. Closing the onboarding window changes a stored setting, and that change returns through
 * the settings notice.
 */
#include "ScrivetMac/Notices/AppNotificationHandlers.hpp"

#include "ScrivetMac/Controller/LearnTrace.hpp"
#include "ScrivetMac/Overlay/LearnedChipPanel.hpp"
#include "ScrivetMac/Overlay/ToastPanel.hpp"

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/SyncEngine.hpp"

#include <type_traits>

namespace scrivet {

namespace {

// Fits a SyncEngine to the narrow interface used here. Each call locks the weak pointer for its
// own length, so the engine cannot go away in the middle of a call, yet this object does not keep
// it alive between calls.
class SyncEngineNotices final : public NoticesSyncEngine {
public:
    explicit SyncEngineNotices(std::weak_ptr<SyncEngine> engine) : engine_(std::move(engine)) {}

    void pushSettings() override {
        if (auto engine = engine_.lock()) engine->pushSettings();
    }
    bool removeTerms(const std::vector<EntryID>& ids) override {
        auto engine = engine_.lock();
        // A vanished engine answers false just like a failed removal, so handleTermDelete() shows
        // its toast in both cases.
        return engine && engine->removeTerms(ids);
    }
    void commitEdit(const EntryID& oldId, const EntryID& newId) override {
        if (auto engine = engine_.lock()) engine->commitEdit(oldId, newId);
    }

private:
    std::weak_ptr<SyncEngine> engine_;
};

} // namespace

std::shared_ptr<NoticesSyncEngine> makeNoticesSyncEngine(std::shared_ptr<SyncEngine> engine) {
    return std::make_shared<SyncEngineNotices>(std::move(engine));
}

std::shared_ptr<AppNotificationHandlers> AppNotificationHandlers::make(Dependencies dependencies) {
    // The constructor is private, out of reach of std::make_shared, hence the plain new.
    return std::shared_ptr<AppNotificationHandlers>(new AppNotificationHandlers(dependencies));
}

AppNotificationHandlers::AppNotificationHandlers(Dependencies dependencies) : deps_(dependencies) {}

// uninstall() asserts the sequence, so the last shared reference must be released there too.
AppNotificationHandlers::~AppNotificationHandlers() { uninstall(); }

void AppNotificationHandlers::install(NotificationCenter& center) {
    sequence_.assertOnSequence("AppNotificationHandlers::install");
    // The old ids belong to the old center and must be removed from it before center_ points to
    // another.
    uninstall();
    center_ = &center;
    const auto weak = weak_.weak();
    observers_.push_back(center.addObserver(AppNotification::scrivetSettingsChanged, [weak](const NotificationCenter::UserInfo&) {
        if (auto* self = weak.get()) self->handleSettingsChanged();
    }));
    observers_.push_back(center.addObserver(AppNotification::scrivetTermDeleteRequested,
                                            [weak](const NotificationCenter::UserInfo&, const std::any& object) {
                                                if (auto* self = weak.get()) self->handleTermDelete(object);
                                            }));
    observers_.push_back(center.addObserver(AppNotification::scrivetTermEditCommitted, [weak](const NotificationCenter::UserInfo& info) {
        if (auto* self = weak.get()) self->handleTermEdit(info);
    }));
    observers_.push_back(center.addObserver(AppNotification::scrivetTermsLearned,
                                            [weak](const NotificationCenter::UserInfo&, const std::any& object) {
                                                if (auto* self = weak.get()) self->handleTermsLearned(object);
                                            }));
}

void AppNotificationHandlers::uninstall() {
    sequence_.assertOnSequence("AppNotificationHandlers::uninstall");
    if (center_)
        for (const auto id : observers_) center_->removeObserver(id);
    // Both are reset, so that a repeated call, such as the destructor's after an explicit
    // uninstall, finds nothing to remove.
    observers_.clear();
    center_ = nullptr;
}

void AppNotificationHandlers::handleSettingsChanged() {
    // A copy: the login-item reconciliation may write the stored settings while this runs.
    const Settings settings = deps_.store.settings.value();
    deps_.host.applyShortcutSettings(settings);
    deps_.host.refreshSlateView();
    deps_.takes.setSoundsEnabled(settings.playSounds);
    // Only switching the preview off reaches into a running take; switching it on does nothing to
    // that take here.
    if (!settings.livePreview && deps_.takes.hasLivePreview()) deps_.takes.endLivePreviewDisabled();
    deps_.host.reconcileLaunchAtLogin();
    if (auto engine = deps_.host.syncEngine()) engine->pushSettings();
    deps_.host.refreshCommandBarVisibility();
    deps_.host.rebuildMenu();
}

void AppNotificationHandlers::handleTermDelete(const std::any& object) {
    // The pointer form of any_cast gives null for a wrong or empty object instead of throwing, so
    // a malformed notice ends in the log line below.
    const auto* id = std::any_cast<EntryID>(&object);
    if (!id || id->raw.empty()) {
        log_.info("event=notice_ignored name=scrivetTermDeleteRequested reason=no_entry_id");
        return;
    }
    // The toast is reached in two ways: there is no engine, or the engine answered false.
    if (auto engine = deps_.host.syncEngine(); engine && engine->removeTerms({*id})) return;
    deps_.toasts.show(std::string(deleteFailedMessage), std::string(warningSymbol));
}

void AppNotificationHandlers::handleTermEdit(const NotificationCenter::UserInfo& userInfo) {
    const auto oldId = userInfo.find("old");
    const auto newId = userInfo.find("new");
    if (oldId == userInfo.end() || newId == userInfo.end()) {
        log_.info("event=notice_ignored name=scrivetTermEditCommitted reason=no_old_and_new");
        return;
    }
    // Without an engine the edit notice ends here quietly, with no toast, unlike a deletion.
    if (auto engine = deps_.host.syncEngine()) engine->commitEdit(EntryID(oldId->second), EntryID(newId->second));
}

void AppNotificationHandlers::handleTermsLearned(const std::any& object) {
    const auto* learned = std::any_cast<TermsLearned>(&object);
    if (!learned || learned->terms.empty()) {
        log_.info("event=notice_ignored name=scrivetTermsLearned reason=no_terms");
        return;
    }
    // The learning belongs to an account or session that is no longer signed in.
    if (!learned->sessionLease || !learned->sessionLease->isCurrent()) {
        log_.info("event=notice_ignored name=scrivetTermsLearned reason=stale_session");
        return;
    }
    std::vector<std::string> undoable;
    // Undo needs both an observation id and a living engine; otherwise the list stays empty and
    // the chip is shown with the terms alone. This is only the state at this moment, so
    // undoLearned() locks the engine again.
    const bool engineLives = learned->syncEngineBox && !learned->syncEngineBox->value.expired();
    if (learned->observationID && engineLives)
        for (const auto& entry : learned->createdEntries) undoable.push_back(entry.canonical);

    // The learned pointer leads into the notice's object, which need not outlive this call, so the
    // Undo action captures a copy of the whole value and both actions hold the handlers weakly.
    const auto weak = weak_.weak();
    deps_.chip.show(
        learned->terms, undoable,
        [weak](const std::string& term) {
            if (auto* self = weak.get()) self->deps_.host.openDashboard(DashboardSection::dictionary, term);
        },
        [weak, kept = *learned](const std::vector<std::string>&) {
            // The terms the chip passes are not used: the undo covers all the entries the notice
            // lists as created.
            if (auto* self = weak.get()) self->undoLearned(kept);
        });
}

void AppNotificationHandlers::undoLearned(const TermsLearned& learned) {
    if (!learned.observationID) return;
    // Held until the undo is finished, so the engine cannot be destroyed halfway. It is null when
    // the box is missing or the engine has gone, and is passed on as such.
    const std::shared_ptr<SyncEngine> engine = learned.syncEngineBox ? learned.syncEngineBox->value.lock() : nullptr;
    // Checked again because the account may have changed between showing the chip and the tap on
    // Undo.
    if (!learned.sessionLease || !deps_.takes.correctionLearningSessionMatches(*learned.sessionLease)) {
        LearnTrace::log("undo: outcome=stale-generation");
        return;
    }
    const auto result =
        deps_.takes.undoLearnedEntries(learned.createdEntries, *learned.observationID, learned.sessionLease, engine);
    // Two of the four outcomes show a toast; already absent and skipped match neither branch and
    // end without a message. A new outcome added to the variant would compile and be just as
    // quiet.
    std::visit(
        [&](const auto& undone) {
            using Undone = std::decay_t<decltype(undone)>;
            if constexpr (std::is_same_v<Undone, LearnedUndoRemoved>) {
                if (const auto message = removedMessage(undone.canonicals))
                    deps_.toasts.show(*message, std::string(undoSymbol));
            } else if constexpr (std::is_same_v<Undone, LearnedUndoFailed>) {
                deps_.toasts.show(undoFailedMessage(learned.createdEntries), std::string(warningSymbol));
            }
        },
        result);
}

std::optional<std::string> AppNotificationHandlers::removedMessage(const std::vector<std::string>& canonicals) {
    if (canonicals.empty()) return std::nullopt;
    std::string message = "Removed \u2018" + canonicals.front() + "\u2019";
    // Only the first term is named and the others are counted: the list alpha, beta, gamma gives
    // Removed ‘alpha’ +2 from dictionary.
    if (canonicals.size() > 1) message += " +" + std::to_string(canonicals.size() - 1);
    return message + " from dictionary";
}

std::string AppNotificationHandlers::undoFailedMessage(const std::vector<DictionaryEntry>& entries) {
    // front() on an empty vector is undefined, so an empty list falls back to a general word.
    const std::string term = entries.empty() ? "term" : entries.front().canonical;
    return "Couldn\u2019t remove \u2018" + term + "\u2019 \u2014 check the dictionary";
}

void AppNotificationHandlers::windowWillClose(ClosingWindow window) {
    sequence_.assertOnSequence("AppNotificationHandlers::windowWillClose");
    // Only onboarding goes on to the steps below the switch. A new window kind without its own
    // case would run them too.
    switch (window) {
    case ClosingWindow::namePrompt:
        deps_.host.forgetNamePromptWindow();
        return;
    case ClosingWindow::other:
        return;
    case ClosingWindow::onboarding:
        break;
    }
    // A practice take that is still recording or being worked on would, without the onboarding sink,
    // put its text into whatever application is in front: it is cancelled first.
    deps_.takes.abandonOnboardingTake("onboarding-close");
    deps_.takes.clearOnboardingSink();
    deps_.host.forgetOnboardingWindow();
    deps_.host.forgetOnboardingModel();
    // Skipped when onboarding was completed before, so closing a reopened window neither saves nor
    // announces anything.
    if (!deps_.store.settings.value().onboardingCompleted) {
        Settings next = deps_.store.settings.value();
        next.onboardingCompleted = true;
        deps_.store.settings.set(std::move(next));
        deps_.store.saveSettings(); // announces the change, which its handler applies
    }
    // Needed besides the settings notice, which is not sent from here when onboarding was already
    // completed.
    deps_.host.rebuildMenu();
    // Comes last, once the onboarding window and its model have been let go.
    if (!deps_.host.isSignedIn()) deps_.host.openSignIn();
}

} // namespace scrivet
