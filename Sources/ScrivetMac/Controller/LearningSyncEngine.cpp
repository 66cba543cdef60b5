/*
 * Lets learning from edits reach the sync engine without keeping it alive.
 */
#include "ScrivetMac/Controller/LearningSyncEngine.hpp"

#include "ScrivetCore/Store/SyncEngine.hpp"

namespace scrivet {

namespace {

class EngineFace final : public LearningSyncEngine {
public:
    explicit EngineFace(std::weak_ptr<SyncEngine> engine) : engine_(std::move(engine)) {}
    void pushDictionarySoon() override {
        // The locked pointer holds the engine for the length of the call, so it cannot vanish
        // midway.
        if (auto engine = engine_.lock()) engine->pushDictionarySoon();
    }
    bool admitDictionaryDeletes(const std::vector<EntryID>& ids) override {
        auto engine = engine_.lock();
        return engine && engine->admitDictionaryDeletes(ids);
    }
    bool removeTerms(const std::vector<EntryID>& ids) override {
        auto engine = engine_.lock();
        return engine && engine->removeTerms(ids);
    }
    std::shared_ptr<SyncEngine> engine() const override { return engine_.lock(); }

private:
    std::weak_ptr<SyncEngine> engine_;
};

} // namespace

std::shared_ptr<LearningSyncEngine> makeLearningSyncEngine(std::weak_ptr<SyncEngine> engine) {
    // An engine already gone gives null, which callers must expect; one that goes later leaves a
    // face that does nothing.
    if (engine.expired()) return nullptr;
    return std::make_shared<EngineFace>(std::move(engine));
}

} // namespace scrivet
