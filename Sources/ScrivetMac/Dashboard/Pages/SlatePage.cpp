/*
 * Shows a shortcut label on a placeholder page and decides on hiding whether a note goes back to
 * its store. The label lives in the page's model and is worked out anew from the settings when the
 * view is made, on a refresh and at each settings change, so the model must be set before the base
 * class draws.
 */
#include "ScrivetMac/Dashboard/Pages/SlatePage.hpp"

#include "ScrivetMac/Dashboard/Pages/PlaceholderView.hpp"

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/SlateNotesStore.hpp"

namespace scrivet {

std::optional<Uuid> SlatePageModel::noteToDiscardOnHide(const std::optional<Uuid>& activeNoteID,
                                                        bool recordingIntoSlate) const {
    if (recordingIntoSlate || refining) return std::nullopt;
    return activeNoteID;
}

namespace {

class SlatePage final : public PlaceholderPage<SlatePageModel, SlatePageActions&> {
public:
    using PlaceholderPage::PlaceholderPage;

    // The key labels follow the keyboard layout, which announces no change.
    void refresh() override {
        model_.hotkeyLabel = hotkeyLabel(inputs_.store.settings.value());
        PlaceholderPage::refresh();
    }

private:
    std::string hotkeyLabel(const Settings& settings) const {
        return KeyLabels::displayText(settings.slateChord, inputs_.keyLayout);
    }

    PlaceholderView* makeView(QWidget* parent) override {
        // The observer in follow() handles later changes; the first label has to be in the model
        // before the base builds the view.
        model_.hotkeyLabel = hotkeyLabel(inputs_.store.settings.value());
        return PlaceholderPage::makeView(parent);
    }

    void follow(Observations& observe) override {
        observe.observe(inputs_.store.settings, [this](const Settings& next) {
            model_.hotkeyLabel = hotkeyLabel(next);
            redraw();
        });
    }

    void willHide() override {
        // The model only rules out the busy cases; the store still checks that the note is an
        // untouched blank.
        if (const auto note = model_.noteToDiscardOnHide(inputs_.slate.activeNoteID(), inputs_.takeState.recordingIntoSlate()))
            inputs_.slate.discardIfUntouchedBlank(*note);
    }
};

} // namespace

std::unique_ptr<DashboardPage> makeSlatePage(DashboardPageInputs inputs, SlatePageActions& actions) {
    return std::make_unique<SlatePage>(std::move(inputs), actions);
}

} // namespace scrivet
