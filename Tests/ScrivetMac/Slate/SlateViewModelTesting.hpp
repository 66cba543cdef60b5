#pragma once
// A Slate page model over a real notes store in a temporary folder, on a manual clock, with the
// host's actions recorded and the refinement's answers held until the test gives them.

#include "ScrivetMac/Slate/SlateViewModel.hpp"

#include "ScrivetCore/Store/SlateNotesStore.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scrivet::slatetest {

// Absolute labels are read in UTC, set before the formatters are first made.
inline void useUtcLabels() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

struct SlatePageFixture {
    explicit SlatePageFixture(SlateViewModel::SidebarKey key = SlateViewModel::embeddedSidebar) {
        useUtcLabels();
        store = SlateNotesStore::create({folder.path()}, clock, mainQueue);
        model = make(key);
    }

    std::unique_ptr<SlateViewModel> make(SlateViewModel::SidebarKey key) {
        SlateView view;
        view.hotkeyLabel = "Ctrl+Alt+S";
        view.onInsert = [this](const std::string& text) { inserted.push_back(text); };
        view.onRefine = [this](const std::string& text, const std::string& instruction,
                               std::function<void(std::optional<std::string>)> done) {
            refineRequests.push_back({text, instruction});
            pendingRefine = std::move(done);
        };
        view.onDictate = [this](const Uuid& id) { dictated.push_back(id); };
        return std::make_unique<SlateViewModel>(
            SlateViewModel::Dependencies{*store, clock, mainQueue, &defaults, key,
                                         [this](const std::string& text) { copied.push_back(text); },
                                         [this] { return dictating; }},
            std::move(view));
    }

    // A note holding `text`, made at the clock's time.
    Uuid note(const std::string& text) {
        const Uuid id = store->newNote();
        store->update(id, text);
        return id;
    }

    void advance(double seconds) {
        clock.advance(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)));
        mainQueue.runUntilIdle();
    }

    // Answers the refinement in flight.
    void answerRefine(std::optional<std::string> text) {
        auto done = std::exchange(pendingRefine, nullptr);
        ASSERT_TRUE(done) << "no refinement in flight";
        done(std::move(text));
    }

    testsupport::TemporaryDirectory folder;
    ManualClock clock{*Iso8601::parse("2026-03-01T12:00:00Z")};
    RunLoop mainQueue;
    UserDefaults defaults{folder.path() / "config" / "defaults.json"};
    std::shared_ptr<SlateNotesStore> store;
    bool dictating = false;
    std::vector<std::string> inserted;
    std::vector<std::string> copied;
    std::vector<Uuid> dictated;
    struct RefineRequest {
        std::string text;
        std::string instruction;
        bool operator==(const RefineRequest&) const = default;
    };
    std::vector<RefineRequest> refineRequests;
    std::function<void(std::optional<std::string>)> pendingRefine;
    std::unique_ptr<SlateViewModel> model; // last: it leaves the store's observers first
};

} // namespace scrivet::slatetest
