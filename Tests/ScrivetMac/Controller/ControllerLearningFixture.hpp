#pragma once
// The controller's learning from edits under test: a scripted field on the manual clock, a fake sync
// engine that writes down each call, the learning trace and the terms-learned notices.

#include "ControllerFixture.hpp"

#include "ScrivetCore/Learning/LearningFixtures.hpp"
#include "Support/FakeFieldAccess.hpp"

#include "ScrivetCore/Store/TermNotices.hpp"

#include <fstream>
#include <sstream>

namespace scrivet::test {

// The sync engine as learning uses it, writing down each call; admissions and removals can be refused.
class FakeLearningSync final : public LearningSyncEngine {
public:
    void pushDictionarySoon() override { ++pushes; }
    bool admitDictionaryDeletes(const std::vector<EntryID>& ids) override {
        admitted.push_back(ids);
        if (onAdmit) onAdmit();
        return admits;
    }
    bool removeTerms(const std::vector<EntryID>& ids) override {
        removals.push_back(ids);
        return removes;
    }
    std::shared_ptr<SyncEngine> engine() const override { return nullptr; }

    int pushes = 0;
    std::vector<std::vector<EntryID>> admitted;
    std::vector<std::vector<EntryID>> removals;
    bool admits = true;
    bool removes = true;
    std::function<void()> onAdmit;
};

inline const std::string takeText = "Then ask kubernetis about the rollout.";
inline const std::string correctedText = "Then ask Kubernetes about the rollout.";

class ControllerLearningTest : public ControllerFixture {
protected:
    ControllerLearningTest() {
        adjustDependencies = [this](DictationController::Dependencies& deps) { deps.fieldAccess = &fieldAccess; };
        makeController();
        lease = sessions->ownerBoundTokenProvider(userID);
        adopt(lease);
        controller->setSyncEngine(sync);
        notifications.addObserver(AppNotification::scrivetTermsLearned,
                                  [this](const NotificationCenter::UserInfo&, const std::any& object) {
                                      learnedNotices.push_back(std::any_cast<TermsLearned>(object));
                                  });
    }

    void adopt(const std::shared_ptr<OwnerBoundTokenProvider>& owner) {
        controller->setCorrectionLearningAccount(owner->ownerID(), owner->sessionGenerationID());
    }
    // A paste of `text` at the end of a field that held `before`, and its observation.
    bool paste(const std::string& text, const std::string& before = "Notes: ") {
        fieldAccess.setValue(before + text, false);
        TextInserter::InsertionContext context;
        context.element = field;
        context.insertedText = text;
        const bool started = controller->learning().startLearningObservation(context, nullptr);
        mainQueue.runUntilIdle();
        return started;
    }
    void type(const std::string& value) {
        fieldAccess.setValue(value);
        mainQueue.runUntilIdle();
    }
    void closeWindow() {
        for (int i = 0; i < 62; ++i) advance(500ms);
    }
    std::vector<std::string> learning() const { return logSink->messages("learning"); }
    bool logged(const std::string& line) const {
        const auto lines = learning();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The trace lines that start with `prefix`, in order.
    std::vector<std::string> linesStarting(std::string_view prefix) const {
        std::vector<std::string> found;
        for (const auto& line : learning())
            if (line.starts_with(prefix)) found.push_back(line);
        return found;
    }
    std::string dictionaryFile() const {
        std::ifstream in(folder.path() / "store" / "dictionary.json");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void setDictionary(UserDictionary dictionary) { store->dictionary.set(std::move(dictionary)); }

    testing::FakeFieldAccess fieldAccess;
    std::shared_ptr<FakeLearningSync> sync = std::make_shared<FakeLearningSync>();
    std::shared_ptr<OwnerBoundTokenProvider> lease;
    std::vector<TermsLearned> learnedNotices;
};

} // namespace scrivet::test
