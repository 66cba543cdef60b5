/*
 * Runs the settings page while it is shown: it fills a model from the store, the shortcut
 * recorders and the transform list, and gives the view a look made from that model at each redraw.
 * A user's act goes the other way: the view calls one of the acts, the act writes the store's
 * settings, and the observation of those settings brings the new record back into the model and
 * the recorders. The recorders have to exist before anything is drawn, since drawing reads each of
 * them unchecked. One key monitor serves whichever recorder is recording and is dropped before the
 * recorders go.
 */
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsPage.hpp"

#include "ScrivetMac/Dashboard/Pages/PageBase.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsPageView.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/ShortcutKeyEvents.hpp"

#include "ScrivetCore/Support/WeakFactory.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <QtWidgets/QApplication>

namespace scrivet {

namespace {

// Turns an empty text into no value, so that versionText falls back to its own default instead of
// showing a blank version.
std::optional<std::string> nonEmpty(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
}

class SettingsPage final : public PageBase<SettingsPageModel, SettingsPageView, SettingsPageActions> {
public:
    SettingsPage(DashboardPageInputs inputs, SettingsPageActions actions, SettingsSectionSlots sections)
        : PageBase(std::move(inputs), actions), sections_(std::move(sections)) {}
    // Hides while this class's members and overrides still exist; once a base destructor runs, a
    // virtual call such as willHide no longer reaches them.
    ~SettingsPage() override { hide(); }

private:
    // The order matters: the model's settings are filled first because makeRecorders reads them,
    // and the recorders are made before the view is returned because draw reads their looks.
    SettingsPageView* makeView(QWidget* parent) override {
        const auto& store = inputs_.store;
        model_.settings = store.settings.value();
        // Only the presence of an e-mail counts, and the model keeps this answer until the view is
        // built again.
        model_.signedIn = actions_.account.accountEmail().has_value();
        model_.factsFetched = store.userFacts.value().has_value();
        model_.transformList = actions_.transforms != nullptr;
        if (actions_.transforms) model_.transforms = actions_.transforms->transforms();
        // The devices are read once as the page shows; one plugged in meanwhile is offered at the next show.
        if (inputs_.inputDevices) model_.inputDevices = inputs_.inputDevices();
        // No build is passed, so the text is the short version alone, without brackets.
        model_.version = versionText(nonEmpty(QCoreApplication::applicationVersion()), std::nullopt);
        makeRecorders();
        auto* view = new SettingsPageView(inputs_.appearance, acts(), sections_, parent);

        // Shown: a fresh profile and facts are asked for, then the transforms are loaded again.
        inputs_.notifications.post(AppNotification::scrivetProfileRefreshRequested);
        if (actions_.transforms)
            actions_.transforms->refreshTransforms([weak = weak_.weak()] {
                // The answer may come after the page was destroyed, when the weak pointer gives
                // null, or after it was hidden, when there is no view to draw in; both end here.
                auto* self = weak.get();
                if (!self || !self->view_) return;
                self->model_.transforms = self->actions_.transforms->transforms();
                self->redraw();
            });
        return view;
    }

    // The page's own saves come back through here too, which is why the acts need not touch the
    // model's settings themselves.
    void follow(Observations& observe) override {
        observe.observe(inputs_.store.settings, [this](const Settings& next) {
            model_.settings = next;
            // Every recorder is updated, not just the one whose chord changed: a new chord in row
            // 0 is also one of the "other" chords that rows 1 and 2 are given.
            for (std::size_t row = 0; row < recorders_.size(); ++row)
                recorders_[row]->setChords(next.*recorderRows()[row].field, otherChords(next, row));
            redraw();
        });
        // Just the presence of a list matters to this page, to choose between the two memory
        // sections; an empty list counts as fetched.
        observe.observe(inputs_.store.userFacts, [this](const std::optional<std::vector<SupabaseSync::UserFact>>& next) {
            model_.factsFetched = next.has_value();
            redraw();
        });
    }

    // Takes the recorders' looks afresh each time and reads them without a null check, so it may
    // run only between makeRecorders and willHide.
    void draw() override {
        for (std::size_t row = 0; row < recorders_.size(); ++row) model_.recorders[row] = recorders_[row]->look();
        view_->setLook(model_.look());
    }

    // The recorders go with the view: a recording under way ends and its session with it.
    void willHide() override {
        // The monitor's handlers hold a plain pointer to a recorder, so the monitor stops watching
        // before the recorders are destroyed. The reset in the loop empties the unique_ptr; it is
        // not the recorder's own reset that the recorderReset act calls.
        dropMonitor();
        for (auto& recorder : recorders_) recorder.reset();
    }

    void makeRecorders() {
        const auto& settings = model_.settings;
        for (std::size_t row = 0; row < recorders_.size(); ++row) {
            const auto& recorderRow = recorderRows()[row];
            // The recorder gets its chord, its default and the other rows' chords. The saving
            // callback copies the pointer to the settings field, so the same code serves all three
            // rows.
            recorders_[row] = std::make_unique<ShortcutRecorderField>(
                std::string(recorderRow.label), settings.*recorderRow.field, recorderRow.defaultChord, otherChords(settings, row),
                [this, field = recorderRow.field](const KeyChord& chord) {
                    saveSetting(inputs_.store, [&](Settings& s) { s.*field = chord; });
                },
                ShortcutRecorderField::Seams{inputs_.shortcutRecording, inputs_.notifications, inputs_.keyLayout});
            recorders_[row]->changed = [this] { recordersChanged(); };
        }
    }

    // One monitor while any recorder records: it hands that recorder the application's key events.
    void recordersChanged() {
        ShortcutRecorderField* recording = nullptr;
        for (auto& recorder : recorders_)
            if (recorder && recorder->recording()) recording = recorder.get();
        // Three cases: nothing records, so the monitor goes; another recorder has started, so the
        // monitor is replaced; the same one still records, so its monitor stays and the page is
        // only redrawn.
        if (!recording) {
            dropMonitor();
        } else if (!monitor_ || monitored_ != recording) {
            dropMonitor();
            // Set after dropMonitor, which clears it.
            monitored_ = recording;
            monitor_ = std::make_unique<LocalKeyMonitor>(
                inputs_.storedKeyCode,
                LocalKeyMonitor::Handlers{
                    .keyDown = [recording](const RecorderKeyPress& press) { return recording->keyDown(press); },
                    .modifiersChanged = [recording](std::uint32_t held) { return recording->modifiersChanged(held); },
                    .windowWillClose = [recording] { recording->windowWillClose(); },
                });
        }
        redraw();
    }

    // The monitor may be the one whose event ended the recording: it stops watching now and goes once
    // that event has returned.
    void dropMonitor() {
        // Releasing first empties monitor_, so a new monitor can be put there at once while the
        // old one waits for the event loop to delete it.
        if (auto* monitor = monitor_.release()) {
            qApp->removeEventFilter(monitor);
            monitor->deleteLater();
        }
        monitored_ = nullptr;
    }

    // Each act but quit captures this, so the view holding them must not outlive the page.
    SettingsPageView::Acts acts() {
        SettingsPageView::Acts acts;
        acts.change = [this](const std::function<void(Settings&)>& change) { saveSetting(inputs_.store, change); };
        acts.recorderClicked = [this](std::size_t row) {
            if (recorders_[row]) recorders_[row]->click();
        };
        acts.recorderReset = [this](std::size_t row) {
            if (recorders_[row]) recorders_[row]->reset();
        };
        // The query is no setting: it lives in the model alone and is never saved.
        acts.languageQueryChanged = [this](const std::string& query) {
            model_.languageQuery = query;
            redraw();
        };
        acts.languageToggled = [this](const std::string& id) {
            // When toggle gives no list, nothing is saved. saveSetting calls the change once and
            // before it returns, so the lambda may borrow next and move the list out of it.
            if (auto next = LanguageMultiSelectSection::toggle(inputs_.store.settings.value().dictationLanguageIds, id))
                saveSetting(inputs_.store, [&](Settings& s) { s.dictationLanguageIds = std::move(*next); });
        };
        acts.quit = [] { QCoreApplication::quit(); };
        return acts;
    }

    SettingsSectionSlots sections_;
    std::array<std::unique_ptr<ShortcutRecorderField>, 3> recorders_;
    std::unique_ptr<LocalKeyMonitor> monitor_;
    ShortcutRecorderField* monitored_ = nullptr;
    WeakFactory<SettingsPage> weak_{this}; // last: a reload answering after the page went is dropped
};

} // namespace

std::unique_ptr<DashboardPage> makeSettingsPage(DashboardPageInputs inputs, SettingsPageActions actions) {
    // The factories are made before inputs is moved away in the next line; the other order would
    // build them from an emptied record.
    auto sections = settingsSectionFactories(inputs, actions);
    return makeSettingsPage(std::move(inputs), actions, std::move(sections));
}

std::unique_ptr<DashboardPage> makeSettingsPage(DashboardPageInputs inputs, SettingsPageActions actions, SettingsSectionSlots sections) {
    return std::make_unique<SettingsPage>(std::move(inputs), actions, std::move(sections));
}

} // namespace scrivet
