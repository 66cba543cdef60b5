#pragma once
// In-process notifications: a name, an optional user-info map, observers that run on the thread that
// posts. The names live with the modules that post them (AppNotification::...). A notice that carries
// values no string can hold (an entry id, a token source, a weak engine handle) posts them as its
// object, which observers that ask for it receive beside the user info (empty when none was posted).

#include <any>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace scrivet {

// Thread safety: every member may be called from any thread; observers run on the posting thread,
// outside the center's lock.
class NotificationCenter {
public:
    using UserInfo = std::map<std::string, std::string>;
    using Observer = std::function<void(const UserInfo&)>;
    using ObjectObserver = std::function<void(const UserInfo&, const std::any& object)>;

    std::size_t addObserver(std::string_view name, Observer observer);
    std::size_t addObserver(std::string_view name, ObjectObserver observer);
    void removeObserver(std::size_t id);
    void post(std::string_view name, const UserInfo& userInfo = {});
    void post(std::string_view name, const UserInfo& userInfo, const std::any& object);

private:
    std::mutex mutex_;
    std::map<std::size_t, std::pair<std::string, ObjectObserver>> observers_;
    std::size_t lastID_ = 0;
};

} // namespace scrivet
