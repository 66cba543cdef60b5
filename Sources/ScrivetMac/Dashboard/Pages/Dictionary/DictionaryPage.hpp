#pragma once
// The dictionary page: the add form with its common-word warning, the search and the order of the
// store's terms, a term's edit sheet, the fix-suggestion card of the router's account, and the flash
// of the term the router points out. The model is without Qt; the page (DictionaryPage.cpp) follows
// the store's dictionary and the router while it is shown.
//
// A flashed term is cleared even after the page went: `HighlightFlash` lives in the page object. The
// fix-suggestion state goes with the shown page (`FixSuggestionsFlow`): an answer already sent stays
// sent, and its reply, arriving after the page went, changes nothing.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/DashboardPage.hpp"
#include "ScrivetMac/Dashboard/Pages/Dictionary/DictionarySuggestionsCard.hpp"
#include "ScrivetMac/Dashboard/Pages/Dictionary/DictionaryTerms.hpp"
#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"
#include "ScrivetMac/Dashboard/Pages/Dictionary/TermEditSheet.hpp"

#include "ScrivetCore/Dashboard/DictionaryFixSuggestions.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {

class AppStore;
class NotificationCenter;

// What the page's view draws, made from the model at each redraw.
struct DictionaryPageLook {
    std::optional<DictionarySuggestionsCard> card; // while the card shows
    std::string newTerm;
    std::string newVariants;
    std::optional<std::string> warning;
    bool noTerms = true;       // the store holds no entry: "No terms yet" and no search row
    std::string search;
    DictionarySort sort = DictionarySort::newest;
    std::shared_ptr<const std::vector<DictionaryEntry>> entries; // the store's list
    std::vector<std::size_t> visible;                            // positions in `entries`, in list order
    std::optional<std::string> highlightTerm;
    std::optional<TermEditSheet> sheet;

    // The search found nothing: the placeholder naming the search text shows instead of the list.
    bool noMatch() const { return !noTerms && visible.empty(); }
};

struct DictionaryPageModel {
    DictionaryTermIndex terms;                           // the store's dictionary
    std::string newTerm;                                 // the add form's term field
    std::string newVariants;                             // the add form's "Sounds like" field
    std::string search;
    DictionarySort sort = DictionarySort::newest;
    std::optional<std::string> highlightTerm;            // the router's term
    std::optional<DictionaryFixOwner> fixSuggestionOwner; // the router's owner: the card's live owner
    DictionaryFixSuggestionsState fixState;
    std::optional<TermEditSheet> editing;                // the open edit sheet

    std::vector<DictionaryEntry> visibleEntries() const { return scrivet::visibleEntries(terms, search, sort); }
    // The add form's warning under the fields; none while no variant piece is a common word.
    std::optional<std::string> commonWordWarning() const;
    // The card shows while the state offers suggestions for the live owner.
    bool showsSuggestions() const { return !fixState.visibleItems(fixSuggestionOwner).empty(); }
    DictionaryPageLook look() const;
};

// "Add": the trimmed term and its non-blank variants go to the store (which merges a term it holds
// under another case), and both fields empty; a blank term adds nothing and leaves both as typed.
void addTerm(DictionaryPageModel& model, AppStore& store);

// Flashes the router's term: finds its row and, 1.2 s later, clears the router's term if it still is
// the one flashed (a newer term set meanwhile stays for its own flash). Each flash outlives the page
// that asked; a flash still waiting when this object goes clears its term at once.
class HighlightFlash {
public:
    static constexpr Duration delay = std::chrono::milliseconds(1200);

    HighlightFlash(DashboardRouter& router, Clock& clock, MainQueue& mainQueue);
    HighlightFlash(const HighlightFlash&) = delete;
    HighlightFlash& operator=(const HighlightFlash&) = delete;
    ~HighlightFlash();

    // The position in `visible` of the first entry whose canonical is exactly the router's term, whose
    // clearing is then scheduled; none (and the term left set) when there is no term or no such entry.
    std::optional<std::size_t> flashHighlightIfNeeded(const std::vector<DictionaryEntry>& visible);

private:
    void clear(const std::string& term);

    DashboardRouter& router_;
    Clock& clock_;
    MainQueue& mainQueue_;
    std::size_t lastID_ = 0;
    std::map<std::size_t, std::pair<std::string, std::unique_ptr<Clock::Timer>>> waiting_;
    std::vector<std::unique_ptr<Clock::Timer>> spent_; // timers that fired, released at the next flash
};

// The fix suggestions of one shown page: loading them for the live owner and answering them one at a
// time, each result applied through the state's owner checks, a "stale" row removed 2.5 s after its
// note showed. Replies that arrive after the flow went change nothing. `changed` runs after every
// change of the state.
class FixSuggestionsFlow {
public:
    // `actions` may be null: then nothing is ever loaded or answered.
    static std::shared_ptr<FixSuggestionsFlow> make(FixSuggestionActions* actions, Clock& clock, MainQueue& mainQueue,
                                                    std::function<void()> changed);

    const DictionaryFixSuggestionsState& state() const { return state_; }
    // The router's owner changed: no row of another account stays.
    void bind(const std::optional<DictionaryFixOwner>& live);
    // Binds to the actions' owner and fetches its suggestions; an earlier load's reply is dropped.
    void loadFixSuggestions();
    // The card's answer for a row; nothing while another answer is in flight.
    void answerFixSuggestion(const std::string& id, DictionaryFixAnswer answer);

    FixSuggestionsFlow(FixSuggestionActions* actions, Clock& clock, MainQueue& mainQueue, std::function<void()> changed);

private:
    std::optional<DictionaryFixOwner> liveOwner() const;
    // Runs `apply` on the state; `changed` hears of it when the state is not what it was.
    template <class F>
    void change(F&& apply);

    FixSuggestionActions* actions_;
    Clock& clock_;
    MainQueue& mainQueue_;
    std::function<void()> changed_;
    DictionaryFixSuggestionsState state_;
    std::size_t loadGeneration_ = 0;
    std::vector<std::unique_ptr<Clock::Timer>> staleRemovals_;
    WeakFactory<FixSuggestionsFlow> weak_{this};
};

std::unique_ptr<DashboardPage> makeDictionaryPage(DashboardPageInputs inputs, FixSuggestionActions& actions);

} // namespace scrivet
