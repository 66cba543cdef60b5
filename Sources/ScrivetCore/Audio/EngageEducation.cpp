/*
 * Decides when a device with repeatedly slow starts has earned a hint, and converts the per-device
 * history to and from JSON. A finished take goes through admit, which records it, trims the device
 * table and reports whether the hint is earned. Showing is a separate step: commitShow tests the
 * same rule again and stamps the time, which starts the cooldown. The rules work on a state passed
 * in by reference, and the memory store supplies that state under its lock.
 */
#include "ScrivetCore/Audio/EngageEducation.hpp"

#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <tuple>

namespace scrivet {

double engageSecondsSinceReferenceDate(Date date) { return ReferenceDate::seconds(date); }

std::optional<Date> engageDateFromReferenceSeconds(double seconds) { return ReferenceDate::fromSeconds(seconds); }

// --- JSON form ---------------------------------------------------------------------------------------

namespace {

// A date out of range throws before any text is produced, so encoded never returns a partial
// document.
double referenceSecondsForWriting(Date date) {
    const double seconds = engageSecondsSinceReferenceDate(date);
    if (std::fabs(seconds) > ReferenceDate::maximumSeconds) throw std::invalid_argument("engage education: date out of range");
    return seconds;
}

Date readDate(const Json& object, std::string_view key) {
    const double seconds = JsonField::number(object, key);
    const auto date = engageDateFromReferenceSeconds(seconds);
    if (!date) throw ScrivetError::decoding("engage education: \"" + std::string(key) + "\" is out of range");
    return *date;
}

} // namespace

std::string EngageEducationState::encoded() const {
    Json devicesJson = Json::object();
    for (const auto& [key, device] : devices) {
        Json entry = Json::object();
        entry["recentSlow"] = Json(device.recentSlow);
        if (device.lastShownAt) entry["lastShownAt"] = referenceSecondsForWriting(*device.lastShownAt);
        entry["lastActiveAt"] = referenceSecondsForWriting(device.lastActiveAt);
        devicesJson[key] = std::move(entry);
    }
    Json document = Json::object();
    document["devices"] = std::move(devicesJson);
    return dumpJson(document);
}

// Builds the state locally and returns it only once every device has been read, so one bad entry
// rejects the whole document.
EngageEducationState EngageEducationState::decode(std::string_view bytes) {
    const Json document = parseJson(bytes);
    JsonField::requireObject(document, "engage education");
    const Json& devicesJson = JsonField::require(document, "devices");
    JsonField::requireObject(devicesJson, "devices");
    EngageEducationState state;
    for (const auto& item : devicesJson.items()) {
        const Json& entry = item.value();
        JsonField::requireObject(entry, "device");
        Device device;
        const Json& slow = JsonField::require(entry, "recentSlow");
        if (!slow.is_array()) throw ScrivetError::decoding("engage education: \"recentSlow\" is not an array");
        for (const auto& flag : slow) {
            if (!flag.is_boolean()) throw ScrivetError::decoding("engage education: \"recentSlow\" holds a non-Boolean");
            device.recentSlow.push_back(flag.get<bool>());
        }
        // An explicit null counts as missing, meaning never shown; any other value must be a
        // readable date.
        if (entry.contains("lastShownAt") && !entry.at("lastShownAt").is_null())
            device.lastShownAt = readDate(entry, "lastShownAt");
        device.lastActiveAt = readDate(entry, "lastActiveAt");
        state.devices.emplace(item.key(), std::move(device));
    }
    return state;
}

// --- Rules ---------------------------------------------------------------------------------------------

namespace EngageEducation {

// Counts slow flags wherever they stand, so slow, fast, slow earns the hint just as two in a row
// do. A device with a single recorded take can't reach the required two.
bool isEarned(const EngageEducationState::Device& device, Date now) {
    const auto slow = static_cast<std::size_t>(std::count(device.recentSlow.begin(), device.recentSlow.end(), true));
    if (slow < slowSuccessesRequired) return false;
    if (!device.lastShownAt) return true;
    // Negative when `now` lies before the last showing, as after a clock change; the hint then
    // stays unearned.
    const double since = std::chrono::duration<double>(now - *device.lastShownAt).count();
    return since >= cooldown;
}

// Returning true only reports that the hint is earned. Nothing is marked as shown here, so later
// takes keep returning true until commitShow stamps the device.
bool admit(const EngageTakeRecord& record, EngageEducationState& state) {
    if (!record.terminalSuccess || record.deviceKey.empty()) return false;
    auto found = state.devices.find(record.deviceKey);
    // A new device starts with the record's own time, so the max below leaves exactly that time.
    EngageEducationState::Device entry =
        found != state.devices.end() ? found->second : EngageEducationState::Device{{}, std::nullopt, record.at};
    entry.recentSlow.push_back(record.slow);
    // Keeps the newest three flags whatever the length before: four lose the first one, and a
    // longer list loaded from JSON is cut in one go.
    if (entry.recentSlow.size() > window)
        entry.recentSlow.erase(entry.recentSlow.begin(),
                               entry.recentSlow.end() - static_cast<std::ptrdiff_t>(window));
    // A record older than the last activity must not make the device look colder to the eviction.
    entry.lastActiveAt = std::max(record.at, entry.lastActiveAt);
    // Stored before evicting, so that a new device counts towards the limit.
    state.devices[record.deviceKey] = entry;
    evictColdestDevices(state, record.deviceKey);
    return isEarned(entry, record.at);
}

// Tests the rule again because the state may have changed since admit. A second call at the same
// time returns false, as the first has started the cooldown. The slow flags are kept, so the same
// ones can earn the hint again once the cooldown has passed.
bool commitShow(const std::string& deviceKey, Date at, EngageEducationState& state) {
    auto found = state.devices.find(deviceKey);
    if (found == state.devices.end() || !isEarned(found->second, at)) return false;
    found->second.lastShownAt = at;
    found->second.lastActiveAt = std::max(at, found->second.lastActiveAt);
    return true;
}

void evictColdestDevices(EngageEducationState& state, const std::string& keeping) {
    if (state.devices.size() <= maxTrackedDevices) return;
    // Points at the map's own keys to avoid copying them all for the sort; the pointers stay valid
    // as long as their entries aren't erased.
    std::vector<std::pair<Date, const std::string*>> candidates;
    candidates.reserve(state.devices.size());
    for (const auto& [key, device] : state.devices)
        if (key != keeping) candidates.emplace_back(device.lastActiveAt, &key);
    // Equal times are ordered by key, so the choice of device doesn't depend on chance.
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& a, const auto& b) { return std::tie(a.first, *a.second) < std::tie(b.first, *b.second); });
    // With ten devices and a limit of eight, the two coldest candidates go. The kept device is not
    // a candidate, even when it is the coldest.
    const std::size_t excess = std::min(state.devices.size() - maxTrackedDevices, candidates.size());
    std::vector<std::string> doomed;
    doomed.reserve(excess);
    // The keys are copied before erasing, since erasing an entry destroys the string its pointer
    // refers to.
    for (std::size_t i = 0; i < excess; ++i) doomed.push_back(*candidates[i].second);
    for (const auto& key : doomed) state.devices.erase(key);
}

} // namespace EngageEducation

// --- Trace -----------------------------------------------------------------------------------------------

std::string_view toRaw(EngageEducationTrace::Result value) {
    using R = EngageEducationTrace::Result;
    switch (value) {
    case R::shown: return "shown";
    case R::notEligible: return "not_eligible";
    case R::notSuccessful: return "not_successful";
    case R::surfaceBusy: return "surface_busy";
    case R::lostClaim: return "lost_claim";
    case R::superseded: return "superseded";
    }
    return "not_successful";
}

template <>
std::optional<EngageEducationTrace::Result> fromRaw<EngageEducationTrace::Result>(std::string_view raw) {
    using R = EngageEducationTrace::Result;
    // A result missing from this list would still be written by toRaw but could not be read back.
    for (R value : {R::shown, R::notEligible, R::notSuccessful, R::surfaceBusy, R::lostClaim, R::superseded})
        if (toRaw(value) == raw) return value;
    return std::nullopt;
}

std::string EngageEducationTrace::line() const {
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    std::string out = "edu_decision v=1";
    out += " take=" + takeID;
    // An empty key is written like an absent one, so the field always has a value.
    out += " pair=" + (deviceKey && !deviceKey->empty() ? *deviceKey : std::string("na"));
    out += std::string(" success=") + flag(success);
    out += std::string(" slow=") + flag(slow);
    out += " validated_ms=" + (validatedMillis ? std::to_string(*validatedMillis) : std::string("na"));
    out += " threshold_ms=" + std::to_string(thresholdMillis);
    out += std::string(" eligible=") + flag(eligible);
    // Derived from the result rather than stored, so the two fields can't disagree.
    out += std::string(" shown=") + flag(result == Result::shown);
    out += " result=" + std::string(toRaw(result));
    return out;
}

// --- Memory store ------------------------------------------------------------------------------------------

EngageEducationState EngageEducationMemoryStore::snapshot() const {
    std::lock_guard guard(lock_);
    return state_;
}

// The mutex is held while `body` runs and isn't recursive, so `body` must not call back into this
// store.
void EngageEducationMemoryStore::access(const std::function<void(EngageEducationState&)>& body) {
    std::lock_guard guard(lock_);
    // `body` changes a copy. If it throws, the assignment below is skipped and the old state
    // remains.
    EngageEducationState working = state_;
    body(working);
    state_ = std::move(working);
}

} // namespace scrivet
