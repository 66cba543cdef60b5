/*
 * Keeps the dashboard's navigation state and calls its observers synchronously from whichever
 * setter changed it. Each setter stores its value before `announce` runs, so observers read the
 * new state back through the getters. The observer table is shared: the router owns it, while
 * subscriptions point to it weakly and erase their own entry.
 */
#include "ScrivetMac/Dashboard/DashboardRouter.hpp"

#include <utility>
#include <vector>

namespace scrivet {

struct DashboardRouter::Observers {
    std::map<std::size_t, std::shared_ptr<const Observer>> entries;
    // Incremented before use, so the first id is 1 and 0 matches no entry.
    std::size_t lastID = 0;
};

DashboardRouter::Subscription::Subscription(Subscription&& other) noexcept
    : observers_(std::move(other.observers_)), id_(std::exchange(other.id_, 0)) {}

DashboardRouter::Subscription& DashboardRouter::Subscription::operator=(Subscription&& other) noexcept {
    // Without this check, a self-move would end the subscription's own place.
    if (this != &other) {
        reset();
        observers_ = std::move(other.observers_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void DashboardRouter::Subscription::reset() {
    if (auto observers = observers_.lock()) observers->entries.erase(id_);
    observers_.reset();
    id_ = 0;
}

bool DashboardRouter::Subscription::active() const {
    const auto observers = observers_.lock();
    return observers && observers->entries.contains(id_);
}

DashboardRouter::DashboardRouter() : observers_(std::make_shared<Observers>()) {}

void DashboardRouter::setSection(DashboardSection section, bool animated) {
    sequence_.assertOnSequence("DashboardRouter::setSection");
    section_ = section;
    // An observer may call `setSection` again: with true outside and false inside, the nested
    // round reads false, then the remaining outer observers read true again.
    const bool outer = std::exchange(animated_, animated);
    announce();
    animated_ = outer;
}

void DashboardRouter::setHighlightTerm(std::optional<std::string> term) {
    sequence_.assertOnSequence("DashboardRouter::setHighlightTerm");
    highlightTerm_ = std::move(term);
    announce();
}

void DashboardRouter::open(std::optional<DashboardSection> section, std::optional<std::string> highlightTerm) {
    sequence_.assertOnSequence("DashboardRouter::open");
    // Both values are set before the single announcement, so no observer sees the new section with
    // the old term.
    if (section) section_ = *section;
    highlightTerm_ = std::move(highlightTerm);
    announce();
}

void DashboardRouter::setFixSuggestionOwner(std::optional<DictionaryFixOwner> owner) {
    sequence_.assertOnSequence("DashboardRouter::setFixSuggestionOwner");
    if (owner == fixSuggestionOwner_) return;
    fixSuggestionOwner_ = std::move(owner);
    announce();
}

DashboardRouter::Subscription DashboardRouter::subscribe(Observer observer) {
    sequence_.assertOnSequence("DashboardRouter::subscribe");
    const auto id = ++observers_->lastID;
    observers_->entries.emplace(id, std::make_shared<const Observer>(std::move(observer)));
    return Subscription(observers_, id);
}

void DashboardRouter::announce() {
    // The observers of this moment, each kept alive through its own call: a call may end any of them.
    const std::vector<std::pair<const std::size_t, std::shared_ptr<const Observer>>> now(observers_->entries.begin(),
                                                                                          observers_->entries.end());
    // Ids ascend, so map order is subscription order; an observer added during this round waits
    // for the next announcement.
    for (const auto& [id, observer] : now)
        if (observers_->entries.contains(id)) (*observer)();
}

} // namespace scrivet
