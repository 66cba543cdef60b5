/*
 * Seeds the store with sample data, then drives the host either to one fixed state or through a
 * timed sequence. Two repeating timers on the main queue do the later work: one advances the
 * script, the other feeds the host an input level computed from a growing phase. Seeding comes
 * first in a run, so the dashboard opens on data that is already there. When the script runs out,
 * both timers stop.
 */
#include "ScrivetMac/Demo/DemoMode.hpp"

#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/Uuid.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <random>
#include <stdexcept>
#include <utility>

namespace scrivet {

namespace {

std::function<double()> randomJitter() {
    // The engine is shared because std::function copies its target: copies of the jitter then
    // advance one random sequence instead of repeating each other's numbers.
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    return [engine] {
        std::uniform_real_distribution<double> jitter(-DemoScript::levelJitter, DemoScript::levelJitter);
        return jitter(*engine);
    };
}

} // namespace

namespace DemoData {

void addLearnedTerms(AppStore& store, const std::vector<DemoScript::LearnedTerm>& terms, Date now) {
    // The terms are merged into a copy that replaces the stored dictionary once, after the last
    // term; the save must follow that replacement.
    auto dictionary = store.dictionary.value();
    for (const auto& term : terms) {
        DictionaryEntry::Fields fields;
        fields.canonical = term.canonical;
        fields.variants = term.variants;
        fields.provenance = EntryProvenance::learned;
        fields.score = term.score;
        fields.createdAt = now;
        fields.lastSeenAt = now;
        dictionary.upsert(DictionaryEntry(std::move(fields)));
    }
    store.dictionary.set(std::move(dictionary));
    store.saveDictionary();
}

void addHistoryRow(AppStore& store, const DemoScript::HistoryText& text, std::optional<std::string> appName, Date now) {
    HistoryItem row;
    row.id = Uuid::random();
    row.raw = text.raw;
    row.cleaned = text.cleaned;
    row.appName = std::move(appName);
    row.date = now;
    row.modifiedAt = now;
    row.usedLLM = true;
    row.originPlatform = std::string(AppStore::originPlatform());
    row.originDeviceName = AppStore::originDeviceName();
    store.insertHistoryRow(std::move(row));
}

} // namespace DemoData

DemoMode::DemoMode(Dependencies dependencies) : deps_(std::move(dependencies)) {
    // Checked once here, since the other methods use these pointers without a test. They are not
    // owned and must outlive the demo, whose ticks use them.
    if (!deps_.store || !deps_.host || !deps_.clock || !deps_.mainQueue)
        throw std::invalid_argument("DemoMode needs a store, a host, a clock and a main queue");
    if (!deps_.jitter) deps_.jitter = randomJitter();
}

DemoMode::~DemoMode() = default;

void DemoMode::run(const ProcessEnvironment& environment) {
    sequence_.assertOnSequence("DemoMode::run");
    seedStore();
    const auto request = DemoScript::request(environment);
    if (request.openSettingsFirst) deps_.host->openDashboard();
    if (request.stateName) {
        const std::string& name = *request.stateName;
        showState(DemoScript::demoState(name));
        if (auto notice = DemoScript::demoNotice(name)) deps_.host->setListenNotice(std::move(notice));
        // An unknown name such as "foo" shows the listening state with no notice and a level that
        // doesn't move, because the level goes by the name and not by the state shown.
        if (DemoScript::animatesLevel(name)) startDemoLevel();
        return;
    }
    deps_.host->openDashboard();
    playScriptedTake();
}

void DemoMode::seedStore() {
    sequence_.assertOnSequence("DemoMode::seedStore");
    AppStore& store = *deps_.store;
    for (const auto& term : DemoScript::manualTerms()) store.addManualTerm(term.canonical, term.variants, false);

    DemoData::addLearnedTerms(store, DemoScript::learnedTerms(), deps_.clock->now());
    for (const auto& text : DemoScript::historyTexts()) DemoData::addHistoryRow(store, text, std::nullopt, deps_.clock->now());
}

void DemoMode::startDemoLevel() {
    sequence_.assertOnSequence("DemoMode::startDemoLevel");
    levelPhase_ = 0;
    levelTimer_ = deps_.clock->schedule(DemoScript::levelInterval, DemoScript::levelInterval, *deps_.mainQueue,
                                        [this] { levelTick(); });
}

void DemoMode::showState(const TakeState& state) {
    deps_.host->setTakeState(state);
    deps_.host->retireEngageEducationIfDisplaced();
}

void DemoMode::playScriptedTake() {
    startDemoLevel();
    scriptStep_ = 0;
    // Step 0 is shown at once, so the first firing moves to step 1. With four steps of 1.4 s, the
    // firings at 1.4, 2.8 and 4.2 s show steps 1 to 3, and the one at 5.6 s ends the script.
    showState(DemoScript::scriptedTake()[0]);
    scriptTimer_ = deps_.clock->schedule(DemoScript::stepDuration, DemoScript::stepDuration, *deps_.mainQueue,
                                         [this] { scriptTick(); });
}

// One step's time is over: the next step, or after the last one the level stops and the state stays.
void DemoMode::scriptTick() {
    const auto& steps = DemoScript::scriptedTake();
    if (++scriptStep_ < steps.size()) {
        showState(steps[scriptStep_]);
        return;
    }
    levelTimer_.reset();
    // Cancelled from its own firing; the handle itself goes with the demo.
    scriptTimer_->cancel();
    // Moving the handle leaves scriptTimer_ null, which turns isScriptRunning() false without
    // destroying the callback that is still executing.
    finishedScriptTimer_ = std::move(scriptTimer_);
}

void DemoMode::levelTick() {
    // The phase grows by a fixed step and not by measured time, so late ticks slow the curve
    // instead of making it jump.
    levelPhase_ += DemoScript::levelStepSeconds;
    deps_.host->setInputLevel(DemoScript::level(levelPhase_, deps_.jitter()));
}

} // namespace scrivet
