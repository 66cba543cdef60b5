#pragma once
// Engage education: some Bluetooth headsets start delivering audio slowly (typically when paired with
// several hosts). Per device (known only by its opaque pair key) the state remembers the slow flag of
// its last three successful headset starts; two slow among them earn a hint, shown at most once a
// week per device; at most eight devices are kept, the coldest leaving first.
//
// This header holds the pure rules (EngageEducation), the persisted state and its JSON form, the
// decision trace written as the "edu_decision v=1" line, and the store seam with its in-memory
// implementation. The user-defaults store lives in ScrivetCore/Store (EngageEducationDefaultsStore).
//
// Thread safety: the rules and values are plain; each store serializes withState() with its own mutex.

#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Support/RawValue.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace scrivet {

// One finished take as the education sees it.
struct EngageTakeRecord {
    std::string deviceKey;
    bool slow = false;
    bool terminalSuccess = false; // validated on the headset, ended there, completed
    Date at{};
    bool operator==(const EngageTakeRecord&) const = default;
};

struct EngageEducationState {
    struct Device {
        std::vector<bool> recentSlow; // oldest first, at most EngageEducation::window
        std::optional<Date> lastShownAt;
        Date lastActiveAt{};
        bool operator==(const Device&) const = default;
    };
    std::map<std::string, Device> devices;
    bool operator==(const EngageEducationState&) const = default;

    // The JSON form: {"devices":{KEY:{"recentSlow":[…],"lastShownAt":N,"lastActiveAt":N}}}, dates as
    // seconds since 2001-01-01 00:00:00 UTC with fractions (kept to the microsecond), compact.
    // "lastShownAt" is left out when empty. Throws std::invalid_argument for a date too far out to
    // write as a number.
    std::string encoded() const;
    // Reads the JSON form: "devices", "recentSlow" (booleans only) and "lastActiveAt" are required,
    // "lastShownAt" may be missing; a date beyond about 250 years of the reference date is refused.
    // Throws ScrivetError decoding naming what is wrong.
    static EngageEducationState decode(std::string_view bytes);
};

// Seconds since 2001-01-01 00:00:00 UTC, and back (to the microsecond; nothing outside ±8e9 s).
double engageSecondsSinceReferenceDate(Date date);
std::optional<Date> engageDateFromReferenceSeconds(double seconds);

namespace EngageEducation {

inline constexpr std::size_t window = 3;
inline constexpr std::size_t slowSuccessesRequired = 2;
inline constexpr double cooldown = 604'800.0; // seconds: 7 days
inline constexpr std::size_t maxTrackedDevices = 8;
inline constexpr std::int64_t macOSSlowMillis = 1'200;
inline constexpr std::string_view copy =
    "Audio from your headset started slowly. If it uses multipoint, turning that off may make starts faster.";

// Records a successful take (others change nothing) and evicts beyond eight devices, never the
// record's own; true when its device has earned the hint at the record's time.
bool admit(const EngageTakeRecord& record, EngageEducationState& state);
// Marks the hint shown at `at` when the device is known and has earned it then; true when marked.
bool commitShow(const std::string& deviceKey, Date at, EngageEducationState& state);
// At least two slow among the recorded takes, and never shown or shown at least `cooldown` before.
bool isEarned(const EngageEducationState::Device& device, Date now);
// Trims to maxTrackedDevices: removes the coldest (lastActiveAt, then key) but never `keeping`.
void evictColdestDevices(EngageEducationState& state, const std::string& keeping);

} // namespace EngageEducation

// The record of one decision, for the capture log.
struct EngageEducationTrace {
    enum class Result { shown, notEligible, notSuccessful, surfaceBusy, lostClaim, superseded };

    std::string takeID;
    std::optional<std::string> deviceKey;
    bool success = false;
    bool slow = false;
    std::optional<std::int64_t> validatedMillis;
    std::int64_t thresholdMillis = EngageEducation::macOSSlowMillis;
    bool eligible = false;
    Result result = Result::notSuccessful;
    bool operator==(const EngageEducationTrace&) const = default;

    // "edu_decision v=1 take=… pair=… success=… slow=… validated_ms=… threshold_ms=… eligible=…
    // shown=… result=…", absent values "na".
    std::string line() const;
};

std::string_view toRaw(EngageEducationTrace::Result value);
template <> std::optional<EngageEducationTrace::Result> fromRaw<EngageEducationTrace::Result>(std::string_view raw);

// Exclusive access to the persisted state: withState runs `body` on the state while the store is
// locked; what the body leaves in the state is the new state, and its result is withState's.
class EngageEducationStore {
public:
    virtual ~EngageEducationStore() = default;

    template <class F>
    auto withState(F&& body) -> std::invoke_result_t<F&, EngageEducationState&> {
        using R = std::invoke_result_t<F&, EngageEducationState&>;
        if constexpr (std::is_void_v<R>) {
            access([&](EngageEducationState& state) { body(state); });
        } else {
            std::optional<R> result;
            access([&](EngageEducationState& state) { result.emplace(body(state)); });
            return std::move(*result);
        }
    }

protected:
    // Runs `body` on the state under the store's lock; an exception of the body propagates and the
    // store keeps the state it had before.
    virtual void access(const std::function<void(EngageEducationState&)>& body) = 0;
};

class EngageEducationMemoryStore final : public EngageEducationStore {
public:
    explicit EngageEducationMemoryStore(EngageEducationState initial = {}) : state_(std::move(initial)) {}
    EngageEducationState snapshot() const;

protected:
    void access(const std::function<void(EngageEducationState&)>& body) override;

private:
    mutable std::mutex lock_;
    EngageEducationState state_;
};

} // namespace scrivet
