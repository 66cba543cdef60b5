/*
 * Keeps observers in one map behind a mutex, keyed by a rising id, and answers a post by calling
 * the ones whose name matches, in order of registration. The shorter overloads forward to the
 * fuller ones, so a single kind of observer is stored.
 */
#include "ScrivetCore/Support/AppNotifications.hpp"

#include <vector>

namespace scrivet {

std::size_t NotificationCenter::addObserver(std::string_view name, Observer observer) {
    return addObserver(name, ObjectObserver([observer = std::move(observer)](const UserInfo& userInfo, const std::any&) {
                           observer(userInfo);
                       }));
}

std::size_t NotificationCenter::addObserver(std::string_view name, ObjectObserver observer) {
    std::lock_guard guard(mutex_);
    observers_.emplace(++lastID_, std::make_pair(std::string(name), std::move(observer)));
    return lastID_;
}

void NotificationCenter::removeObserver(std::size_t id) {
    std::lock_guard guard(mutex_);
    observers_.erase(id);
}

void NotificationCenter::post(std::string_view name, const UserInfo& userInfo) { post(name, userInfo, std::any()); }

void NotificationCenter::post(std::string_view name, const UserInfo& userInfo, const std::any& object) {
    // Matches are copied under the lock and called after it is released, so an observer can add,
    // remove or post without deadlocking.
    std::vector<ObjectObserver> matching;
    {
        std::lock_guard guard(mutex_);
        for (const auto& [id, entry] : observers_)
            if (entry.first == name) matching.push_back(entry.second);
    }
    for (const auto& observer : matching) observer(userInfo, object);
}

} // namespace scrivet
