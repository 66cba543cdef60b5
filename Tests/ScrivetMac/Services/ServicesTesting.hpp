#pragma once
// What the "Add to Dictionary" tests share: a store in a temporary folder on a manual clock, the
// toasts shown and the term edits announced, and the two refusal toasts.

#include "ScrivetMac/Services/AddToDictionary.hpp"

#include "ScrivetCore/Dictionary/UserDictionaryFile.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace scrivet::testing {

struct Toast {
    std::string message;
    std::string symbol;
    bool operator==(const Toast&) const = default;
};
inline void PrintTo(const Toast& toast, std::ostream* out) {
    *out << "{\"" << toast.message << "\", " << toast.symbol << "}";
}

inline const Toast nothingToAdd{"Nothing to add — select a word or short phrase", "character.book.closed"};
inline const Toast tooLong{"Too long — select a word or short phrase (max 4 words)", "exclamationmark.triangle.fill"};

class ServicesWorld {
public:
    ServicesWorld() {
        notifications.addObserver(AppNotification::scrivetTermEditCommitted,
                                  [this](const NotificationCenter::UserInfo& info) { edits.push_back(info); });
        store = std::make_unique<AppStore>(AppStore::Options{.baseURL = folder.path()}, clock, mainQueue,
                                           notifications, Calendar::utc());
    }

    // The entry of `id` in the saved "dictionary.json".
    std::optional<DictionaryEntry> stored(const std::string& id) const {
        return UserDictionaryFile(folder.path()).load().dictionary[EntryID(id)];
    }

    testsupport::TemporaryDirectory folder;
    ManualClock clock{*Iso8601::parse("2026-03-01T12:00:00Z")};
    RunLoop mainQueue;
    NotificationCenter notifications;
    std::unique_ptr<AppStore> store;
    std::vector<NotificationCenter::UserInfo> edits;
    std::vector<Toast> toasts;
    ShowToast showToast = [this](const std::string& message, const std::string& symbol) {
        toasts.push_back({message, symbol});
    };
};

} // namespace scrivet::testing
