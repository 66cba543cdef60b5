#pragma once
// The subscriptions of one shown view (a page, the sidebar's account card): to published fields of
// the store, to the router, to notifications and to stores that call observers after a change. All of
// them end together at clear() or when the set goes, so nothing reaches a view that is gone.
//
// A published field announces a change before it takes effect: its observer gets the new value.
// Observers of a published field must not end that field's subscriptions while it announces; the
// router allows it.
//
// Thread safety: main thread only, like the sources it observes.

#include "ScrivetMac/Dashboard/DashboardRouter.hpp"

#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Observable.hpp"

#include <cstddef>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace scrivet {

class Observations {
public:
    Observations() = default;
    Observations(const Observations&) = delete;
    Observations& operator=(const Observations&) = delete;
    ~Observations() { clear(); }

    // `changed` hears the field's new value at each assignment.
    template <class T>
    void observe(Observable<T>& field, std::type_identity_t<std::function<void(const T& next)>> changed) {
        const auto id = field.subscribe([changed = std::move(changed)](const T&, const T& next) { changed(next); });
        ends_.emplace_back([&field, id] { field.unsubscribe(id); });
    }

    // `changed` runs after every change the router announces.
    void observe(DashboardRouter& router, std::function<void()> changed) {
        auto subscription = std::make_shared<DashboardRouter::Subscription>(router.subscribe(std::move(changed)));
        ends_.emplace_back([subscription] { subscription->reset(); });
    }

    // `posted` runs for every notice of that name, on the thread that posts it (the main thread for the
    // notices the pages exchange).
    void observe(NotificationCenter& center, std::string_view name, std::function<void()> posted) {
        const auto id = center.addObserver(name, NotificationCenter::Observer(
                                                     [posted = std::move(posted)](const NotificationCenter::UserInfo&) { posted(); }));
        ends_.emplace_back([&center, id] { center.removeObserver(id); });
    }

    // A store with addObserver/removeObserver whose observers run after each change (the Slate's notes).
    template <class Store>
    void observeChanges(Store& store, std::function<void()> changed) {
        const auto id = store.addObserver(std::move(changed));
        ends_.emplace_back([&store, id] { store.removeObserver(id); });
    }

    // Ends every subscription, the latest first.
    void clear() {
        auto ends = std::exchange(ends_, {});
        for (auto end = ends.rbegin(); end != ends.rend(); ++end) (*end)();
    }
    bool empty() const { return ends_.empty(); }

private:
    std::vector<std::function<void()>> ends_;
};

} // namespace scrivet
