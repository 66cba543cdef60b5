#pragma once
// A published field: observers hear each change (old and new value) before it takes effect, on the
// thread that makes the change (the owner's main thread for the sign-in store).

#include <cstddef>
#include <functional>
#include <map>
#include <utility>

namespace scrivet {

// Thread safety: none; the owner uses it on one thread. Observers must not subscribe or
// unsubscribe from inside a notification.
template <class T>
class Observable {
public:
    using Observer = std::function<void(const T& current, const T& next)>;

    explicit Observable(T initial = T{}) : value_(std::move(initial)) {}

    const T& value() const { return value_; }
    operator const T&() const { return value_; }

    // Announces every assignment, equal values included (as a published field does).
    void set(T next) {
        for (const auto& [id, observer] : observers_) observer(value_, next);
        value_ = std::move(next);
    }

    std::size_t subscribe(Observer observer) {
        observers_.emplace(++lastID_, std::move(observer));
        return lastID_;
    }
    void unsubscribe(std::size_t id) { observers_.erase(id); }

private:
    T value_;
    std::map<std::size_t, Observer> observers_;
    std::size_t lastID_ = 0;
};

} // namespace scrivet
