#pragma once
// A store over a temporary folder on a manual clock, with history and statistics writers that count
// their writes and can be made to fail.

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/SonioxContextSuppressionUpkeep.hpp"
#include "ScrivetCore/Store/StoreFiles.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace scrivet::testing {

class StoreFixture : public ::testing::Test {
protected:
    testsupport::TemporaryDirectory folder;
    ManualClock clock{*Iso8601::parse("2026-03-01T12:00:00Z")};
    RunLoop mainQueue;
    NotificationCenter notifications;
    std::shared_ptr<SonioxContextSuppressionUpkeep> upkeep;
    int historyWrites = 0;
    int statsWrites = 0;
    bool failHistoryWrites = false;
    bool failStatsWrites = false;

    std::unique_ptr<AppStore> open() {
        AppStore::Options options;
        options.baseURL = folder.path();
        options.sonioxContextSuppression = upkeep;
        options.historyWriter = [this](std::string_view data, const std::filesystem::path& file) {
            if (failHistoryWrites) throw std::runtime_error("disk full");
            ++historyWrites;
            StoreFiles::writeAtomically(data, file);
        };
        options.statsWriter = [this](std::string_view data, const std::filesystem::path& file) {
            if (failStatsWrites) throw std::runtime_error("disk full");
            ++statsWrites;
            StoreFiles::writeAtomically(data, file);
        };
        return std::make_unique<AppStore>(std::move(options), clock, mainQueue, notifications, Calendar::utc());
    }
};

} // namespace scrivet::testing
