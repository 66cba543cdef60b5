#include "ScrivetMac/Dashboard/Pages/History/HistoryPage.hpp"

#include "ScrivetMac/Dashboard/Pages/History/HistoryAudioPlayer.hpp"
#include "ScrivetMac/Dashboard/Pages/History/HistoryPageView.hpp"
#include "ScrivetMac/Dashboard/Pages/History/HistoryRow.hpp"
#include "ScrivetMac/Dashboard/Pages/PageBase.hpp"

#include "ScrivetCore/Support/WeakFactory.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/Clock.hpp"

#include <map>

namespace scrivet {

namespace {

// The page keeps the store's history as last announced, the positions the search shows, and a model
// for each row that has been in sight since the page was shown (rows never seen have none), with its
// inputs as read at the store's last change.
class HistoryPage final : public PageBase<HistoryPageModel, HistoryPageView, HistoryActions&>, HistoryRowSource {
public:
    HistoryPage(DashboardPageInputs inputs, HistoryActions& actions)
        : PageBase(std::move(inputs), actions),
          player_(inputs_.historyDesktop.recordings(), inputs_.clock, inputs_.mainQueue,
                  inputs_.historyDesktop.recordingsWorker()) {}
    ~HistoryPage() override {
        hide();
        weak_.end();
    }

    // HistoryRowSource
    std::size_t rowCount() const override { return shown_.size(); }
    Uuid rowID(std::size_t index) const override { return history_[shown_[index]].id; }
    HistoryRowLook rowLook(std::size_t index) override { return row(index).look(inputs_.clock.now()); }
    HistoryRow& row(std::size_t index) override {
        const auto& item = history_[shown_[index]];
        auto& made = rows_[item.id];
        if (!made.model) made.model = std::make_shared<HistoryRow>(rowContext());
        // Whether a recording is there is read from the disk once per row and store change, not at
        // every redraw: the player's ticks redraw the rows in sight twenty times a second.
        if (!made.current) {
            auto cached = cachedRecording(inputs_.store.audio(), item);
            made.model->update(
                {item, cached ? std::optional(cached->file) : std::nullopt, inputs_.store.hasClip(item), true});
            made.current = true;
        }
        return *made.model;
    }

protected:
    HistoryPageView* makeView(QWidget* parent) override {
        rows_.clear();
        history_ = inputs_.store.history.value();
        return new HistoryPageView(inputs_.appearance, acts(), parent);
    }

    void follow(Observations& observe) override {
        // A field announces its new value before it takes it: the page keeps that value.
        observe.observe(inputs_.store.history, [this](const std::vector<HistoryItem>& next) {
            if (playingRowGone(player_.current().currentID, next)) player_.stop();
            history_ = next;
            std::erase_if(rows_, [&](const auto& entry) { return playingRowGone(entry.first, next); });
            for (auto& entry : rows_) entry.second.current = false;
            redraw();
        });
        observe.observe(player_.state(), [this](const HistoryPlayerState&) {
            if (view_) view_->refreshRows();
        });
    }

    void draw() override {
        shown_ = filtered(history_, model_.search);
        view_->display(model_, history_.size(), *this);
    }

    void willHide() override { player_.stop(); }

private:
    HistoryPageView::Acts acts() {
        HistoryPageView::Acts acts;
        acts.searchChanged = [this](const std::string& search) {
            model_.search = search;
            redraw();
        };
        acts.refresh = [this] {
            if (!model_.beginRefresh()) return;
            redraw();
            // A refresh still running as the page hides finishes into the store; only this show's
            // model hears its end.
            actions_.refreshHistory([weak = weak_.weak(), show = shows_] {
                auto* self = weak.get();
                if (!self || show != self->shows_) return;
                self->model_.endRefresh();
                self->redraw();
            });
        };
        acts.askClearAll = [this] {
            model_.askClearAll();
            redraw();
        };
        acts.cancelClearAll = [this] {
            model_.cancelClearAll();
            redraw();
        };
        acts.confirmClearAll = [this] {
            if (model_.confirmClearAll()) inputs_.store.clearHistory();
            redraw();
        };
        ++shows_;
        return acts;
    }

    std::shared_ptr<const HistoryRow::Context> rowContext() {
        if (context_) return context_;
        HistoryRow::Actions actions;
        actions.ensureClip = [this](const HistoryItem& item, HistoryRow::ClipCompletion done) {
            const HistoryAudioSources sources{
                inputs_.store.audio(), inputs_.store.durableAudioURL,
                [this](const HistoryItem& fetching, HistoryRow::ClipCompletion fetched) {
                    actions_.ensureClip(fetching, std::move(fetched));
                }};
            resolveAudio(item, sources, std::move(done));
        };
        actions.saveEdit = [this](const HistoryItem& item, const std::string& corrected) {
            auto learned = actions_.teach(item.cleaned, corrected);
            inputs_.store.applyHistoryEdit(item.id, corrected);
            return learned;
        };
        actions.reprocess = [this](const HistoryItem& item, HistoryRow::ReprocessCompletion done) {
            actions_.reprocess(item, std::move(done));
        };
        actions.remove = [this](const HistoryItem& item) { inputs_.store.removeHistory(item.id); };
        actions.retry = [this](const HistoryItem& item) {
            if (item.durabilityTakeID) inputs_.store.retryPendingHistory(*item.durabilityTakeID);
        };
        actions.copyText = [this](const std::string& text) { inputs_.historyDesktop.copyText(text); };
        context_ = std::make_shared<const HistoryRow::Context>(HistoryRow::Context{
            inputs_.clock, inputs_.mainQueue, player_, std::move(actions), [this] {
                if (view_) view_->refreshRows();
            }});
        return context_;
    }

    HistoryAudioPlayer player_; // for the page's life; stopped as it hides
    std::shared_ptr<const HistoryRow::Context> context_;
    std::vector<HistoryItem> history_;
    std::vector<std::size_t> shown_;
    struct MadeRow {
        std::shared_ptr<HistoryRow> model;
        bool current = false; // its inputs were read since the store's last change
    };
    std::map<Uuid, MadeRow> rows_;
    std::uint64_t shows_ = 0;
    WeakFactory<HistoryPage> weak_{this}; // last: a refresh answering after the page went is dropped
};

} // namespace

std::unique_ptr<DashboardPage> makeHistoryPage(DashboardPageInputs inputs, HistoryActions& actions) {
    return std::make_unique<HistoryPage>(std::move(inputs), actions);
}

} // namespace scrivet
