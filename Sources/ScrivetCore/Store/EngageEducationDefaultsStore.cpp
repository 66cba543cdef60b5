#include "ScrivetCore/Store/EngageEducationDefaultsStore.hpp"

#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <stdexcept>
#include <string>

namespace scrivet {

void EngageEducationDefaultsStore::access(const std::function<void(EngageEducationState&)>& body) {
    std::lock_guard guard(lock_);
    EngageEducationState state;
    if (const auto stored = defaults_.string(defaultsKey)) {
        try {
            state = EngageEducationState::decode(*stored);
        } catch (const std::exception&) {
            state = {}; // damaged data counts as empty and is replaced by this save
        }
    }
    body(state);
    std::string bytes;
    try {
        bytes = state.encoded();
    } catch (const std::exception&) {
        return; // a state that cannot be written keeps the old data
    }
    defaults_.setString(defaultsKey, std::move(bytes));
}

} // namespace scrivet
