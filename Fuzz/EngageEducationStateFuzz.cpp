// The engage-education state as the user defaults hold it: JSON text a damaged or edited defaults file
// may turn into anything.
//
// Input: the stored bytes. Invariants: reading fails only with a decoding error; an accepted state
// writes and reads back with the same devices, histories and dates (to within a microsecond); a take
// admitted into it leaves at most eight devices, and the result still writes.

#include "FuzzSupport.hpp"

#include "ScrivetCore/Audio/EngageEducation.hpp"

#include <chrono>
#include <cstdlib>

using namespace scrivet;

namespace {

bool near(Date a, Date b) { return std::chrono::abs(a - b) <= std::chrono::microseconds(1); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = Fuzz::bytesOf(data, size);
    auto state = Fuzz::decodeOrNothing([&] { return EngageEducationState::decode(bytes); });
    if (!state) return 0;

    const auto text = Fuzz::mustSucceed("writing an accepted state", [&] { return state->encoded(); });
    const auto again = Fuzz::decodeOrNothing([&] { return EngageEducationState::decode(text); });
    Fuzz::check(again.has_value(), "a written state does not read back", text);
    Fuzz::check(again->devices.size() == state->devices.size(), "devices changed in a round trip", text);
    for (const auto& [key, device] : state->devices) {
        const auto found = again->devices.find(key);
        Fuzz::check(found != again->devices.end(), "a device was lost in a round trip", key);
        Fuzz::check(found->second.recentSlow == device.recentSlow, "a history changed in a round trip", key);
        Fuzz::check(near(found->second.lastActiveAt, device.lastActiveAt), "lastActiveAt moved in a round trip", key);
        Fuzz::check(found->second.lastShownAt.has_value() == device.lastShownAt.has_value() &&
                        (!device.lastShownAt || near(*found->second.lastShownAt, *device.lastShownAt)),
                    "lastShownAt changed in a round trip", key);
    }

    const Date now = Date(std::chrono::seconds(1'767'225'600));
    // A take is admitted under its device's key, which is never empty (an empty key admits nothing, so a
    // damaged file's extra devices would stay until the next real admission).
    std::string key = "a1b2c3d4e5f6";
    for (const auto& [stored, device] : state->devices) {
        if (!stored.empty()) {
            key = stored;
            break;
        }
    }
    EngageEducation::admit({key, true, true, now}, *state);
    Fuzz::check(state->devices.size() <= EngageEducation::maxTrackedDevices, "admit left more than eight devices");
    Fuzz::check(state->devices.contains(key), "admit evicted its own device");
    EngageEducation::commitShow(key, now, *state);
    Fuzz::mustSucceed("writing an admitted state", [&] { return state->encoded(); });
    return 0;
}
