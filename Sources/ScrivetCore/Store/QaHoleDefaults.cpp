/*
 * Turns a user-defaults lookup into a plain callable that holds the store by reference and caches
 * nothing.
 */
#include "ScrivetCore/Store/QaHoleDefaults.hpp"

#include "ScrivetCore/Audio/QaHoleInjector.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"

namespace scrivet {

std::function<std::string()> QaHoleDefaults::requestReader(const UserDefaults& defaults) {
    return [&defaults] { return defaults.string(QaHoleInjector::defaultsKey).value_or(std::string()); };
}

} // namespace scrivet
