#include "ScrivetMac/Controller/LearningSyncEngine.hpp"

#include "ScrivetCore/Store/SyncEngine.hpp"

namespace scrivet {

namespace {

class EngineFace final : public LearningSyncEngine {
public:
    explicit EngineFace(std::shared_ptr<SyncEngine> engine) : engine_(std::move(engine)) {}
    void pushDictionarySoon() override { engine_->pushDictionarySoon(); }
    bool admitDictionaryDeletes(const std::vector<EntryID>& ids) override {
        return engine_->admitDictionaryDeletes(ids);
    }
    bool removeTerms(const std::vector<EntryID>& ids) override { return engine_->removeTerms(ids); }
    std::shared_ptr<SyncEngine> engine() const override { return engine_; }

private:
    std::shared_ptr<SyncEngine> engine_;
};

} // namespace

std::shared_ptr<LearningSyncEngine> makeLearningSyncEngine(std::shared_ptr<SyncEngine> engine) {
    if (!engine) return nullptr;
    return std::make_shared<EngineFace>(std::move(engine));
}

} // namespace scrivet
