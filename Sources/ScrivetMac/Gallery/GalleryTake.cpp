/*
 * Stands in for a running take: it holds a level, tells its observers when that changes, and
 * answers stop and cancel with a single log line.
 */
#include "ScrivetMac/Gallery/GalleryTake.hpp"

#include <string>
#include <vector>

namespace scrivet {

void GalleryTake::stop(std::string_view trigger) { noTake("stop", trigger); }

void GalleryTake::cancelDictation(std::string_view trigger) { noTake("cancel", trigger); }

void GalleryTake::noTake(std::string_view action, std::string_view trigger) {
    // One flag serves both stop and cancel, so whichever comes first is logged and later ones stay
    // silent.
    if (noTakeLogged_) return;
    noTakeLogged_ = true;
    log_.notice("gallery overlay has no take " + Log::kv("action", std::string(action)) + " " +
                Log::kv("trigger", std::string(trigger)));
}

std::size_t GalleryTake::observe(std::function<void()> changed) {
    observers_.emplace(++lastID_, std::move(changed));
    return lastID_;
}

void GalleryTake::setInputLevel(float level) {
    // An unchanged level wakes nobody.
    if (level == level_) return;
    level_ = level;
    // A copy: an observer may stop observing while it runs.
    std::vector<std::function<void()>> observers;
    for (const auto& [id, observer] : observers_) observers.push_back(observer);
    for (const auto& observer : observers) observer();
}

} // namespace scrivet
