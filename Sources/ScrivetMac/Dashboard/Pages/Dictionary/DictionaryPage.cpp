/*
 * Joins the dictionary page's model to its view while the page is shown. `makeView` fills the
 * model from the store and the router and starts the fix-suggestion flow; after that the store,
 * the router, the flow and the view's acts change the model and call `redraw`, and `draw` hands
 * the view a fresh look. The view does not write the model itself: it reports through the
 * callbacks made in `acts`. `willHide` ends the flow and puts the term index aside for the next
 * show, while the highlight flash belongs to the page object and runs on.
 */
#include "ScrivetMac/Dashboard/Pages/Dictionary/DictionaryPage.hpp"

#include "ScrivetMac/Dashboard/Pages/Dictionary/DictionaryPageView.hpp"
#include "ScrivetMac/Dashboard/Pages/PageBase.hpp"

#include "ScrivetCore/Store/AppStore.hpp"

namespace scrivet {

namespace {

class DictionaryPage final : public PageBase<DictionaryPageModel, DictionaryPageView, FixSuggestionActions&> {
public:
    // The base is built first and takes `inputs`, so the flash has to read `inputs_`: the
    // parameter is already moved from.
    DictionaryPage(DashboardPageInputs inputs, FixSuggestionActions& actions)
        : PageBase(std::move(inputs), actions), flash_(inputs_.router, inputs_.clock, inputs_.mainQueue) {}
    // Hiding must happen here: in the base's destructor a call to `willHide` would no longer reach
    // this class, and `flow_` and `kept_` would be gone.
    ~DictionaryPage() override { hide(); }

private:
    DictionaryPageView* makeView(QWidget* parent) override {
        // The index made for an earlier show serves again while the store's list is the same one.
        auto entries = inputs_.store.dictionary.value().allShared();
        // The lists are compared by shared pointer, not by content. `kept_` is moved out here and
        // filled again by `willHide`.
        model_.terms = kept_.source() == entries ? std::move(kept_) : DictionaryTermIndex(std::move(entries));
        model_.highlightTerm = inputs_.router.highlightTerm();
        model_.fixSuggestionOwner = inputs_.router.fixSuggestionOwner();
        flow_ = FixSuggestionsFlow::make(&actions_, inputs_.clock, inputs_.mainQueue, [this] {
            if (!flow_) return;
            model_.fixState = flow_->state();
            redraw();
        });
        auto* view = new DictionaryPageView(inputs_.appearance, acts(), parent);
        // A term the router already names when the page opens gets its flash too, at the first
        // draw that shows the list.
        flashPending_ = true;
        // Shown: the suggestions of the live account are fetched.
        flow_->loadFixSuggestions();
        return view;
    }

    void follow(Observations& observe) override {
        // Works from `next`, since the store's field still holds the old dictionary while it
        // announces. The index is rebuilt only for a different list, but the redraw happens either
        // way.
        observe.observe(inputs_.store.dictionary, [this](const UserDictionary& next) {
            if (auto entries = next.allShared(); entries != model_.terms.source())
                model_.terms = DictionaryTermIndex(std::move(entries));
            redraw();
        });
        observe.observe(inputs_.router, [this] {
            const auto& router = inputs_.router;
            // Both comparisons come before the model takes the router's values; afterwards nothing
            // would differ.
            const bool newTerm = router.highlightTerm() != model_.highlightTerm;
            const bool newOwner = router.fixSuggestionOwner() != model_.fixSuggestionOwner;
            model_.highlightTerm = router.highlightTerm();
            model_.fixSuggestionOwner = router.fixSuggestionOwner();
            if (newOwner && flow_) {
                // No card of the previous account shows, and the new one's suggestions are fetched.
                flow_->bind(model_.fixSuggestionOwner);
                flow_->loadFixSuggestions();
            }
            // A cleared term counts as new as well; `draw` then drops the flag without flashing
            // anything.
            if (newTerm) flashPending_ = true;
            redraw();
        });
    }

    void draw() override {
        const auto look = model_.look();
        view_->setLook(look);
        // When the list is first shown, and at each new term while it shows, the term's row is flashed.
        if (flashPending_ && view_->listShown()) {
            // Dropped whether or not a row matches, so later redraws do not search again until the
            // term changes or the page is shown anew. While the list is hidden the flag stays set
            // and waits.
            flashPending_ = false;
            // The visible entries are copied out only to find a term the router names.
            if (inputs_.router.highlightTerm())
                if (const auto row = flash_.flashHighlightIfNeeded(model_.visibleEntries())) view_->list().scrollToRow(*row);
        }
    }

    void willHide() override {
        flow_.reset();
        kept_ = std::move(model_.terms);
    }

    DictionaryPageView::Acts acts() {
        DictionaryPageView::Acts acts;
        acts.newTermChanged = [this](const std::string& text) { change([&] { model_.newTerm = text; }); };
        acts.newVariantsChanged = [this](const std::string& text) { change([&] { model_.newVariants = text; }); };
        acts.add = [this] { change([&] { addTerm(model_, inputs_.store); }); };
        acts.searchChanged = [this](const std::string& text) { change([&] { model_.search = text; }); };
        acts.sortChosen = [this](DictionarySort sort) { change([&] { model_.sort = sort; }); };
        acts.edit = [this](std::size_t position) {
            if (const auto entry = visibleAt(position)) change([&] { model_.editing = TermEditSheet::opening(*entry); });
        };
        // Sends the entry's id and does not redraw: the row goes when the store announces a
        // dictionary without it.
        acts.remove = [this](std::size_t position) {
            if (const auto entry = visibleAt(position)) requestTermDeletion(inputs_.notifications, entry->id());
        };
        acts.answer = [this](const std::string& id, DictionaryFixAnswer answer) {
            if (flow_) flow_->answerFixSuggestion(id, answer);
        };
        auto& sheet = acts.sheet;
        sheet.canonicalChanged = [this](const std::string& text) { editSheet([&](TermEditSheet& s) { s.canonical = text; }); };
        sheet.variantsChanged = [this](const std::string& text) { editSheet([&](TermEditSheet& s) { s.variants = text; }); };
        sheet.askDelete = [this] { editSheet([](TermEditSheet& s) { s.confirmDelete = true; }); };
        sheet.keep = [this] { editSheet([](TermEditSheet& s) { s.confirmDelete = false; }); };
        sheet.cancel = [this] { change([&] { model_.editing.reset(); }); };
        // The sheet closes only when `save` returns true; the redraw follows in both cases, so a
        // sheet left open shows its current state.
        sheet.save = [this] {
            if (model_.editing && model_.editing->save(inputs_.store, inputs_.notifications)) model_.editing.reset();
            redraw();
        };
        // The sheet object sends the request, so it is reset only afterwards.
        sheet.confirmDelete = [this] {
            if (model_.editing) model_.editing->confirmDeletion(inputs_.notifications);
            change([&] { model_.editing.reset(); });
        };
        return acts;
    }

    template <class F>
    void change(F&& apply) {
        apply();
        redraw();
    }
    template <class F>
    void editSheet(F&& apply) {
        // With no sheet open, a late callback changes nothing and draws nothing.
        if (!model_.editing) return;
        apply(*model_.editing);
        redraw();
    }
    // Turns a row's position into its entry, using the same search and sort as the look on screen:
    // with visible positions {4, 0, 2}, row 1 is entry 0. A position past the end gives none. The
    // entry is a copy, so it survives a change of the index.
    std::optional<DictionaryEntry> visibleAt(std::size_t position) const {
        const auto look = model_.terms.visible(model_.search, model_.sort);
        if (position >= look.size()) return std::nullopt;
        return model_.terms.entries()[look[position]];
    }

    HighlightFlash flash_; // outlives each show: a flashed term is cleared after the page went
    DictionaryTermIndex kept_; // the last shown index, kept from a hide to the next show
    std::shared_ptr<FixSuggestionsFlow> flow_;
    bool flashPending_ = false;
};

} // namespace

std::unique_ptr<DashboardPage> makeDictionaryPage(DashboardPageInputs inputs, FixSuggestionActions& actions) {
    return std::make_unique<DictionaryPage>(std::move(inputs), actions);
}

} // namespace scrivet
