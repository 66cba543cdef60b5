#include "ScrivetMac/Dashboard/Pages/Slate/SlatePage.hpp"

#include "ScrivetMac/Dashboard/Observations.hpp"
#include "ScrivetMac/Slate/SlatePageView.hpp"
#include "ScrivetMac/Slate/SlateViewModel.hpp"

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/SlateNotesStore.hpp"

#include <QtCore/QPointer>

namespace scrivet {

namespace {

class SlatePage final : public DashboardPage {
public:
    SlatePage(DashboardPageInputs inputs, SlatePageActions& actions) : inputs_(std::move(inputs)), actions_(actions) {}
    ~SlatePage() override { hide(); }

    QWidget* show(QWidget* parent) override {
        hide();
        auto model = std::make_shared<SlateViewModel>(
            SlateViewModel::Dependencies{inputs_.slate, inputs_.clock, inputs_.mainQueue, &inputs_.defaults,
                                         SlateViewModel::embeddedSidebar,
                                         [&actions = actions_](const std::string& text) { actions.onSlateCopy(text); },
                                         [&takeState = inputs_.takeState] { return takeState.recordingIntoSlate(); }},
            makeView(inputs_.store.settings.value()));
        auto* view = new SlatePageView(*model, inputs_.appearance,
                                       {},
                                       parent);
        view->setObjectName(QStringLiteral("page.slate"));
        // The model lasts as long as the view that draws it, which goes after the event that hid it.
        QObject::connect(view, &QObject::destroyed, [model] {});
        model_ = model.get();
        view_ = view;
        observations_.observe(inputs_.store.settings, [this](const Settings& next) {
            if (view_) model_->setView(makeView(next));
        });
        // The dictation button shows "Stop dictating" while a take records into the Slate. Observers
        // hear a change before it takes effect: the page draws once it has.
        observations_.observe(inputs_.takeState.isRecording(), [this](bool) {
            inputs_.mainQueue.post([view = view_] {
                if (view) view->redraw();
            });
        });
        return view;
    }

    void hide() override {
        observations_.clear();
        if (!view_) return;
        model_->disappeared();
        QWidget* leaving = std::exchange(view_, nullptr).data();
        model_ = nullptr;
        leaving->hide();
        leaving->deleteLater();
    }

    // The key labels follow the keyboard layout, which announces no change.
    void refresh() override {
        if (view_) model_->setView(makeView(inputs_.store.settings.value()));
    }

private:
    SlateView makeView(const Settings& settings) {
        SlateView view;
        view.embedded = true;
        view.hotkeyLabel = KeyLabels::displayText(settings.slateChord, inputs_.keyLayout);
        view.onInsert = [&actions = actions_](const std::string& text) { actions.onSlateInsert(text); };
        view.onRefine = [&actions = actions_](const std::string& text, const std::string& instruction,
                                              std::function<void(std::optional<std::string>)> done) {
            actions.onSlateRefine(text, instruction, std::move(done));
        };
        view.onDictate = [&actions = actions_](const Uuid& id) { actions.onSlateDictate(id); };
        return view;
    }

    const DashboardPageInputs inputs_;
    SlatePageActions& actions_;
    SlateViewModel* model_ = nullptr; // while shown; owned with the view, valid while view_ is
    QPointer<SlatePageView> view_;
    Observations observations_;
};

} // namespace

std::unique_ptr<DashboardPage> makeSlatePage(DashboardPageInputs inputs, SlatePageActions& actions) {
    return std::make_unique<SlatePage>(std::move(inputs), actions);
}

} // namespace scrivet
