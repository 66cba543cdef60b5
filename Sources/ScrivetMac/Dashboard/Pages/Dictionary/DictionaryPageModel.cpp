/*
 * Holds the page's logic apart from Qt: the look made from the model, the add form's action, the
 * timed clearing of a flashed term and the traffic with the fix-suggestion actions. `look` is a
 * plain reading of the model, while `addTerm` writes to the store and then to the model. The two
 * classes below wait for timers or replies, and each guards against late arrivals in its own way:
 * `HighlightFlash` finds its waits by id and cancels them when it goes, `FixSuggestionsFlow` goes
 * through weak pointers, a load number and the owner an exchange began with.
 */
#include "ScrivetMac/Dashboard/Pages/Dictionary/DictionaryPage.hpp"

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <algorithm>

namespace scrivet {

std::optional<std::string> DictionaryPageModel::commonWordWarning() const {
    const auto word = riskyVariant(newVariants);
    if (!word) return std::nullopt;
    return "“" + *word +
           "” is a common word, so Velmora won’t blind-replace it — it’s only fixed when the AI is confident from context.";
}

DictionaryPageLook DictionaryPageModel::look() const {
    DictionaryPageLook look;
    // The card depends on the suggestions visible to the live owner, so state held for someone
    // else shows no card.
    if (showsSuggestions()) look.card = DictionarySuggestionsCard{fixState};
    look.newTerm = newTerm;
    look.newVariants = newVariants;
    look.warning = commonWordWarning();
    look.noTerms = terms.entries().empty();
    look.search = search;
    look.sort = sort;
    // `visible` holds positions in this list, so both must come from the same index. With no terms
    // `visible` stays empty, and `noMatch` tells that case apart by `noTerms`.
    look.entries = terms.source();
    if (!look.noTerms) look.visible = terms.visible(search, sort);
    look.highlightTerm = highlightTerm;
    look.sheet = editing;
    return look;
}

void addTerm(DictionaryPageModel& model, AppStore& store) {
    const auto addition = termAddition(model.newTerm, model.newVariants);
    if (!addition) return;
    // The store gets the term before the fields empty. There is no redraw here; the page's `add`
    // act redraws after this returns.
    store.addManualTerm(addition->canonical, addition->variants, false);
    model.newTerm.clear();
    model.newVariants.clear();
}

// --- The highlight flash ---------------------------------------------------------------------------

HighlightFlash::HighlightFlash(DashboardRouter& router, Clock& clock, MainQueue& mainQueue)
    : router_(router), clock_(clock), mainQueue_(mainQueue) {}

HighlightFlash::~HighlightFlash() {
    // A wait cut short clears its term at once.
    auto waiting = std::move(waiting_);
    // Runs on a local map, so `waiting_` is already empty when clearing a term makes the router
    // call its observers.
    for (auto& [id, flash] : waiting) {
        flash.second->cancel();
        clear(flash.first);
    }
}

std::optional<std::size_t> HighlightFlash::flashHighlightIfNeeded(const std::vector<DictionaryEntry>& visible) {
    const auto& term = router_.highlightTerm();
    if (!term) return std::nullopt;
    // Exact comparison, case included; the first match wins.
    const auto found = std::find_if(visible.begin(), visible.end(),
                                    [&](const DictionaryEntry& entry) { return entry.canonical == *term; });
    if (found == visible.end()) return std::nullopt;
    spent_.clear();
    const std::size_t id = ++lastID_;
    // Each flash waits under its own id. If A is flashed at 0 s and B at 0.5 s, the timer at 1.2 s
    // finds B in the router and leaves it, and the one at 1.7 s clears B.
    auto timer = clock_.schedule(delay, std::nullopt, mainQueue_, [this, id] {
        const auto it = waiting_.find(id);
        if (it == waiting_.end()) return;
        // The term and the timer are taken out before the erase destroys the entry, and the router
        // is told last, when the bookkeeping is done.
        const std::string flashed = std::move(it->second.first);
        spent_.push_back(std::move(it->second.second)); // not destroyed inside its own firing
        waiting_.erase(it);
        clear(flashed);
    });
    waiting_.emplace(id, std::make_pair(*term, std::move(timer)));
    return static_cast<std::size_t>(found - visible.begin());
}

void HighlightFlash::clear(const std::string& term) {
    // Only the term this flash showed: a newer one set meanwhile waits for its own flash.
    if (router_.highlightTerm() == term) router_.setHighlightTerm(std::nullopt);
}

// --- Fix suggestions -------------------------------------------------------------------------------

std::shared_ptr<FixSuggestionsFlow> FixSuggestionsFlow::make(FixSuggestionActions* actions, Clock& clock,
                                                             MainQueue& mainQueue, std::function<void()> changed) {
    return std::make_shared<FixSuggestionsFlow>(actions, clock, mainQueue, std::move(changed));
}

FixSuggestionsFlow::FixSuggestionsFlow(FixSuggestionActions* actions, Clock& clock, MainQueue& mainQueue,
                                       std::function<void()> changed)
    : actions_(actions), clock_(clock), mainQueue_(mainQueue), changed_(std::move(changed)) {}

std::optional<DictionaryFixOwner> FixSuggestionsFlow::liveOwner() const {
    return actions_ ? actions_->fixSuggestionOwner() : std::nullopt;
}

template <class F>
void FixSuggestionsFlow::change(F&& apply) {
    // `apply` edits the state in place, so a copy is needed to tell whether anything changed. An
    // edit without effect causes no redraw.
    const auto before = state_;
    apply(state_);
    if (!(state_ == before)) changed_();
}

void FixSuggestionsFlow::bind(const std::optional<DictionaryFixOwner>& live) {
    change([&](DictionaryFixSuggestionsState& state) { state.bind(live); });
}

void FixSuggestionsFlow::loadFixSuggestions() {
    if (!actions_) return;
    // Counted up before the owner is checked, so even a load that ends for want of an owner drops
    // earlier replies. With loads 1 and 2 under way, reply 1 finds the count at 2 and is ignored.
    const std::size_t generation = ++loadGeneration_;
    bind(liveOwner());
    if (!state_.owner) return;
    // The reply needs the owner it was asked for; `state_.owner` may be another by then.
    const DictionaryFixOwner owner = *state_.owner;
    const auto weak = weak_.weak();
    actions_->fetchFixSuggestions(owner, [weak, generation, owner](std::vector<DictionaryFixSuggestion> suggestions,
                                                                   std::exception_ptr error) {
        auto* const self = weak.get();
        if (!self || generation != self->loadGeneration_ || error) return; // a failed fetch keeps what shows
        // Passes the requested owner and the one live now, so the state can compare them.
        self->change([&](DictionaryFixSuggestionsState& state) { state.loaded(std::move(suggestions), owner, self->liveOwner()); });
    });
}

void FixSuggestionsFlow::answerFixSuggestion(const std::string& id, DictionaryFixAnswer answer) {
    if (!actions_) return;
    // `begin` returns the owner the answer is sent for, or none when this answer may not start. It
    // runs outside `change`, which is why `changed_` is called by hand below.
    const auto owner = state_.begin(id, liveOwner());
    if (!owner) return;
    changed_();
    const auto weak = weak_.weak();
    actions_->answerFixSuggestion(id, answer, *owner, [weak, id, owner = *owner](std::string status, std::exception_ptr error) {
        auto* const self = weak.get();
        if (!self) return;
        // `change` returns nothing, so the outcome is carried out through this variable.
        auto outcome = DictionaryFixSuggestionsState::Finish::dropped;
        self->change([&](DictionaryFixSuggestionsState& state) {
            // A failed request is passed on as no status at all.
            outcome = state.finish(id, error ? std::nullopt : std::optional<std::string>(std::move(status)), owner,
                                   self->liveOwner());
        });
        if (outcome != DictionaryFixSuggestionsState::Finish::removeLater) return;
        const auto wait = std::chrono::duration_cast<Duration>(
            std::chrono::duration<double>(DictionaryFixSuggestionsState::staleRemovalDelay));
        // The timer is held until the flow goes. The live owner is asked again when it fires, as
        // the account may have changed during the wait.
        self->staleRemovals_.push_back(self->clock_.schedule(wait, std::nullopt, self->mainQueue_, [weak, id, owner] {
            auto* const flow = weak.get();
            if (!flow) return;
            flow->change([&](DictionaryFixSuggestionsState& state) { state.removeStale(id, owner, flow->liveOwner()); });
        }));
    });
}

} // namespace scrivet
