#pragma once
// The Slate's notes over a store in a temporary folder, for tests of the window and its actions. The
// store's timers run on its own queue, which these tests never turn: edits are kept in memory.

#include "ScrivetMac/Slate/SlateStoreNotebook.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include "Support/TemporaryDirectory.hpp"

namespace scrivet::slatetest {

struct TestSlateNotebook {
    explicit TestSlateNotebook(Clock& clock) : notebook(SlateNotesStore::create({folder.path()}, clock, queue)) {}
    testsupport::TemporaryDirectory folder;
    RunLoop queue;
    SlateStoreNotebook notebook;
};

} // namespace scrivet::slatetest
