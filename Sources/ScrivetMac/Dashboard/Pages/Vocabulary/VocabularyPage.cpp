/*
 * Joins the store, the flow and the view of the vocabulary page. Store values and flags are copied
 * into the flow's section through update, whose callback redraws, and draw hands the whole section
 * to the view. The user's acts go back to the flow, the flags also to the user defaults. The flow
 * exists from makeView until willHide, and what runs between them relies on it.
 */
#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularyPage.hpp"

#include "ScrivetMac/Dashboard/Pages/PageBase.hpp"
#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularyPageView.hpp"

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"

namespace scrivet {

namespace {

class VocabularyPage final : public PageBase<VocabularyPageModel, VocabularyPageView, VocabularyActions&> {
public:
    using PageBase::PageBase;
    // Hidden here while this class's overrides and members still exist; a virtual call from the
    // base's destructor would no longer reach them.
    ~VocabularyPage() override { hide(); }

private:
    VocabularyPageView* makeView(QWidget* parent) override {
        model_.flow = VocabularyFlow::make(actions_, inputs_.clock, inputs_.mainQueue, [this] { redraw(); });
        // Filled in a single update, so the redraw callback runs once and not after each value.
        model_.flow->update([&](VocabularySection& section) {
            const auto& store = inputs_.store;
            section.insights = store.insights.value();
            section.vocabulary = store.vocabulary.value();
            section.vocabProgress = store.vocabProgress.value();
            section.dueReviews = store.dueReviews.value();
            section.flags = VocabularyFlags::read(inputs_.defaults);
        });
        auto* view = new VocabularyPageView(inputs_.appearance, acts(), parent);
        // Each showing asks for fresh insights; the page shows what the store holds meanwhile.
        inputs_.notifications.post(AppNotification::scrivetInsightsRefreshRequested);
        return view;
    }

    void follow(Observations& observe) override {
        auto& store = inputs_.store;
        // These observers use the flow without a check, so they may run only after makeView has
        // made it and before willHide drops it.
        observe.observe(store.insights, [this](const std::optional<InsightSet>& next) {
            model_.flow->update([&](VocabularySection& section) { section.insights = next; });
        });
        observe.observe(store.vocabulary, [this](const std::vector<VocabItem>& next) {
            model_.flow->update([&](VocabularySection& section) { section.vocabulary = next; });
        });
        observe.observe(store.vocabProgress, [this](const VocabProgress& next) {
            model_.flow->update([&](VocabularySection& section) { section.vocabProgress = next; });
        });
        observe.observe(store.dueReviews, [this](const std::vector<ReviewItem>& next) {
            model_.flow->update([&](VocabularySection& section) { section.dueReviews = next; });
        });
    }

    // The view gets the section together with the current time from the clock.
    void draw() override { view_->setSection(model_.flow->section(), inputs_.clock.now()); }

    // Drops the page's hold on the flow; answers still under way then find their weak reference
    // empty and change nothing.
    void willHide() override { model_.flow.reset(); }

    VocabularyPageView::Acts acts() {
        VocabularyPageView::Acts acts;
        acts.setFlags = [this](const VocabularyFlags& flags) {
            const auto before = model_.flow->section().flags;
            // write() takes both the new flags and the former ones, so the former are read before
            // the update below replaces them.
            flags.write(inputs_.defaults, before);
            model_.flow->update([&](VocabularySection& section) { section.flags = flags; });
        };
        acts.commit = [this](const InsightCluster& cluster, const std::vector<std::string>& words) { model_.flow->commit(cluster, words); };
        acts.dismiss = [this](const InsightCluster& cluster) { model_.flow->dismiss(cluster); };
        acts.markReviewed = [this](const ReviewGroup& group) { model_.flow->markReviewed(group); };
        acts.requestRemoval = [this](const VocabItem& item) { model_.flow->requestRemoval(item); };
        // The acts above take the flow as present; this one checks, because its answer can come
        // after the page has hidden.
        acts.answerRemoval = [this](bool remove) {
            if (!model_.flow) return; // the question closed as the page went
            if (remove) model_.flow->confirmRemoval();
            else model_.flow->cancelRemoval();
        };
        return acts;
    }
};

} // namespace

// The page keeps `actions` by reference, so they must outlive it.
std::unique_ptr<DashboardPage> makeVocabularyPage(DashboardPageInputs inputs, VocabularyActions& actions) {
    return std::make_unique<VocabularyPage>(std::move(inputs), actions);
}

} // namespace scrivet
