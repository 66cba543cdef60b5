/*
 * Joins three fields of the AuthStore and a local notice into one stream of whole-state changes.
 * Each change copies state(), replaces the value that is about to change and passes the result to
 * announce(), which reads state() again as the previous one. This relies on the current values
 * still being the old ones at that moment, so notice_ is updated only after announcing. The
 * subscriptions capture `this`, so the destructor removes them from the store, which others may
 * keep alive.
 */
#include "ScrivetMac/Account/SignInAuth.hpp"

#include <vector>

namespace scrivet {

AuthStoreSignIn::AuthStoreSignIn(std::shared_ptr<AuthStore> store) : store_(std::move(store)) {
    phaseID_ = store_->phase.subscribe([this](const AuthPhase&, const AuthPhase& next) {
        auto after = state();
        after.phase = next;
        const bool signedIn = std::holds_alternative<AuthPhaseSignedIn>(next);
        if (signedIn) after.notice.reset();
        announce(after);
        // Cleared after the announcement, so observers still find the old notice in `previous`.
        if (signedIn) notice_.reset();
    });
    errorID_ = store_->lastError.subscribe([this](const std::optional<std::string>&, const std::optional<std::string>& next) {
        auto after = state();
        after.lastError = next;
        announce(after);
    });
    sendingID_ = store_->sendingCode.subscribe([this](const bool&, const bool& next) {
        auto after = state();
        after.sendingCode = next;
        announce(after);
    });
}

AuthStoreSignIn::~AuthStoreSignIn() {
    store_->phase.unsubscribe(phaseID_);
    store_->lastError.unsubscribe(errorID_);
    store_->sendingCode.unsubscribe(sendingID_);
}

SignInState AuthStoreSignIn::state() const {
    return {store_->phase.value(), store_->lastError.value(), store_->sendingCode.value(), notice_};
}

void AuthStoreSignIn::showNotice(std::string notice) {
    auto after = state();
    after.notice = notice;
    announce(after);
    notice_ = std::move(notice);
}

std::size_t AuthStoreSignIn::subscribe(Observer observer) {
    // Ids start at 1 and are not reused, so 0 is never handed out.
    observers_.emplace(++lastID_, std::move(observer));
    return lastID_;
}

void AuthStoreSignIn::unsubscribe(std::size_t id) { observers_.erase(id); }

void AuthStoreSignIn::announce(const SignInState& next) {
    const auto previous = state();
    // By id: an observer may unsubscribe itself or another (a view closing) while it hears the change.
    std::vector<std::size_t> ids;
    for (const auto& entry : observers_) ids.push_back(entry.first);
    for (const auto id : ids)
        if (const auto found = observers_.find(id); found != observers_.end()) {
            // A copy, since an observer that unsubscribes itself would otherwise destroy the
            // function while it runs.
            const auto observer = found->second;
            observer(previous, next);
        }
}

} // namespace scrivet
