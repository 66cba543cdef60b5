/*
 * Checks how a notification center delivers a posted name to its observers: in the order they were
 * added, with the user info, and with the posted object where the callback takes a second
 * parameter. Removal by the id that addObserver returns is tried between posts and from inside a
 * running callback.
 */
#include "ScrivetCore/Support/AppNotifications.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scrivet {
namespace {

TEST(NotificationCenter, ObserversHearTheirNameWithTheUserInfoAndTheObject) {
    NotificationCenter center;
    std::vector<std::string> heard;
    center.addObserver("a", [&](const NotificationCenter::UserInfo& info) { heard.push_back("plain " + info.at("k")); });
    const auto withObject = center.addObserver("a", [&](const NotificationCenter::UserInfo& info, const std::any& object) {
        const auto* number = std::any_cast<int>(&object);
        heard.push_back("object " + info.at("k") + " " + (number ? std::to_string(*number) : "none"));
    });
    center.addObserver("b", [&](const NotificationCenter::UserInfo&) { heard.push_back("other name"); });

    center.post("a", {{"k", "1"}}, 7);
    center.post("a", {{"k", "2"}});
    center.removeObserver(withObject);
    center.post("a", {{"k", "3"}}, 8);

    EXPECT_EQ(heard, (std::vector<std::string>{"plain 1", "object 1 7", "plain 2", "object 2 none", "plain 3"}));
}

TEST(NotificationCenter, AnObserverMayRemoveItselfWhileItRuns) {
    NotificationCenter center;
    int calls = 0;
    std::size_t id = 0;
    // The callback captures id by reference, so it reads the value assigned once addObserver has
    // returned.
    id = center.addObserver("a", [&](const NotificationCenter::UserInfo&) {
        ++calls;
        center.removeObserver(id);
    });
    center.post("a");
    center.post("a");
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace scrivet
