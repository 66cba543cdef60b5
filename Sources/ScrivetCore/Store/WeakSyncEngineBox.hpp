#pragma once
// A weak handle on the sync engine that was current when something happened (terms learned), carried
// by notifications and callbacks so that they reach that engine only while it lives, and never keep
// it alive.
//
// Thread safety: `value` is set when the box is made; the engine it names is used on the main queue.

#include <memory>

namespace scrivet {

class SyncEngine;

class WeakSyncEngineBox {
public:
    explicit WeakSyncEngineBox(const std::shared_ptr<SyncEngine>& engine) : value(engine) {}

    std::weak_ptr<SyncEngine> value;
};

} // namespace scrivet
