// The controller's undo results as the chip's handler reads them: removals keep their terms, a failure
// stays a failure (the handler toasts it), an undo under another account shows nothing.

#include "ScrivetMac/Delegate/LearnedUndoBridge.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using Controller = DictationController;

TEST(LearnedUndoBridgeTest, EveryControllerResultHasItsNoticesCounterpart) {
    const struct {
        const char* name;
        Controller::LearnedUndoResult from;
        std::size_t expectedIndex;
    } cases[] = {
        {"removed", Controller::LearnedUndoRemoved{{"Łódź", "Nova Park"}}, 0},
        {"failed", Controller::LearnedUndoFailed{}, 1},
        {"already absent", Controller::LearnedUndoAlreadyAbsent{}, 2},
        {"stale generation", Controller::LearnedUndoStaleGeneration{}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LearnedUndoResult result = noticesUndoResult(c.from);
        EXPECT_EQ(result.index(), c.expectedIndex);
        if (const auto* removed = std::get_if<LearnedUndoRemoved>(&result)) {
            EXPECT_EQ(removed->canonicals, (std::vector<std::string>{"Łódź", "Nova Park"}));
        }
    }
}

} // namespace
} // namespace scrivet
