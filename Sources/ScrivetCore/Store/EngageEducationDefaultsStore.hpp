#pragma once
// The engage-education state kept in the user defaults under "scrivet.capture.engageEducation.v1":
// the bytes of its compact JSON form (EngageEducation.hpp). The defaults file holds no binary values,
// so the bytes are stored as that key's string, which is exactly the JSON text.
//
// Thread safety: withState() may be called from any thread; the store's lock is held across load,
// change and save, so concurrent users of one store never lose an update.

#include "ScrivetCore/Audio/EngageEducation.hpp"

#include <mutex>
#include <string_view>

namespace scrivet {

class UserDefaults;

class EngageEducationDefaultsStore final : public EngageEducationStore {
public:
    static constexpr std::string_view defaultsKey = "scrivet.capture.engageEducation.v1";

    // `defaults` must outlive the store.
    explicit EngageEducationDefaultsStore(UserDefaults& defaults) : defaults_(defaults) {}

protected:
    // Loads (missing or unreadable data is the empty state), runs `body`, and saves the state, even
    // unchanged; a state that cannot be encoded keeps the stored data. A body that throws saves nothing.
    void access(const std::function<void(EngageEducationState&)>& body) override;

private:
    UserDefaults& defaults_;
    std::mutex lock_;
};

} // namespace scrivet
