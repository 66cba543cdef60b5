#pragma once
// The application's notifications: a name, an optional user-info map, observers that run on the
// thread that posts (the main queue for every poster of this module).

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace scrivet {

namespace AppNotification {
inline constexpr std::string_view scrivetSignedIn = "scrivetSignedIn";
inline constexpr std::string_view scrivetSessionExpired = "scrivetSessionExpired";
} // namespace AppNotification

// Thread safety: every member may be called from any thread; observers run on the posting thread,
// outside the center's lock.
class NotificationCenter {
public:
    using UserInfo = std::map<std::string, std::string>;
    using Observer = std::function<void(const UserInfo&)>;

    std::size_t addObserver(std::string_view name, Observer observer);
    void removeObserver(std::size_t id);
    void post(std::string_view name, const UserInfo& userInfo = {});

private:
    std::mutex mutex_;
    std::map<std::size_t, std::pair<std::string, Observer>> observers_;
    std::size_t lastID_ = 0;
};

} // namespace scrivet
