// The capture telemetry record: device classification, unit marks, the take summary line and the
// engage outcome.

#include "ScrivetCore/Audio/CaptureTelemetry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace scrivet {
namespace {

// Large enough that a mark 5 ms before the trigger is still a positive unsigned number.
constexpr std::uint64_t origin = 5'000'000'000; // the trigger time
constexpr std::uint64_t ms = 1'000'000;
const std::uint32_t blue = TransportTypeCode::bluetooth;

// Builds the marks of one capture unit from offsets in milliseconds after the trigger, so a row's
// numbers can be compared directly with the `_ms` fields of its expected line.
CaptureUnitMarks marks(std::uint64_t requested, std::uint64_t opened, std::uint64_t callback, std::uint64_t signal,
                       std::optional<std::uint64_t> validated) {
    CaptureUnitMarks m;
    m.recordSessionRequested(origin + requested * ms);
    m.recordOpenReturned(origin + opened * ms);
    // The last three marks are written straight into their fields rather than through
    // `recordFrame`, so the summary rows don't depend on the rule that validates a unit.
    m.firstCallbackNanos = origin + callback * ms;
    m.firstSignalNanos = origin + signal * ms;
    if (validated) m.validatedNanos = origin + *validated * ms;
    return m;
}

// A tracked take as it stands right after its devices are known. `recordDevices` derives
// transports, topology, refusal and starting route from the identifiers and the transport code;
// the tests add marks and bridge events afterwards.
CaptureTelemetryState started(const std::string& requested, const std::string& effective, std::optional<std::uint32_t> code,
                              const std::optional<std::string>& builtIn) {
    CaptureTelemetryState state;
    // Without this `finish` returns nothing, as the last check of the summarised-once test shows
    // for a fresh record.
    state.pending = true;
    state.takeID = "6F1C2B9A-0D4E-4C55-9B7A-3E2F1D0C9B8A";
    state.triggerNanos = origin;
    state.recordDevices(requested, effective, code, builtIn);
    return state;
}

// One kind of take: how to build its record, how it ends, and the two results `finish` must give
// for it, the summary line and the engage outcome.
struct Take {
    const char* name;
    std::function<CaptureTelemetryState()> record;
    CaptureTakeOutcome outcome;
    // Only the middle of the line is kept here; the loop adds the shared head and the fixed
    // validation tail.
    std::string expectedLine; // after "take_summary v=1 take=… pair=9f2c4e61a0b3 "
    CaptureEngageOutcome expectedEngage;
};

// Builds each record, settles the requested transport, finishes the take and compares the whole
// line, so a field that is renamed, moved or dropped fails here. The rows share one device key and
// one finishing time, which leaves devices, marks, bridge events and outcome as the differences
// between them.
TEST(CaptureTakeSummary, OneLinePerTakeForEachKindOfTake) {
    // Must equal the take identifier that `started` writes.
    const std::string id = "6F1C2B9A-0D4E-4C55-9B7A-3E2F1D0C9B8A";
    const std::string fixed = " validation_policy_version=1 validation_span_ms=60 validation_threshold=nonzero";
    const std::vector<Take> takes{
        {"built-in microphone alone",
         [] {
             // An empty requested identifier is reported as auto. The effective device is not
             // Bluetooth, so the validated mark at 90 ms appears nowhere: the bt fields stay na,
             // and the engage outcome has neither device key nor validation time.
             auto s = started("", "BuiltInMic", TransportTypeCode::builtIn, "BuiltInMic");
             s.primary = marks(1, 38, 61, 70, 90);
             return s;
         },
         CaptureTakeOutcome::completed,
         "requested=auto effective=builtin builtin_available=true bridge_eligible=false bridge_attempted=false "
         "topology=builtin_fallback terminal_bridge=never_started refusal=effective_not_bluetooth route_end=none "
         "outcome=completed primary_request_ms=1 primary_open_ms=38 primary_pcm_ms=61 primary_content_ms=70 "
         "bt_request_ms=na bt_open_ms=na bt_callback_ms=na bt_nonzero_ms=na bt_validated_ms=na headset_validated_ms=na "
         "head_ms=na cut_mode=none head_class=na repair_armed=false take_ms=2345",
         {id, std::nullopt, std::nullopt, false, CaptureTakeOutcome::completed}},
        {"one Bluetooth headset without a built-in microphone",
         [] {
             // With no built-in microphone the headset itself is the primary unit. Its marks are
             // therefore reported twice, as primary and as bt fields (open 310 in both), and its
             // validation at 700 ms also reaches the engage outcome.
             auto s = started("Headset", "Headset", blue, std::nullopt);
             s.primary = marks(2, 310, 480, 655, 700);
             return s;
         },
         CaptureTakeOutcome::completed,
         "requested=bluetooth effective=bluetooth builtin_available=false bridge_eligible=false bridge_attempted=false "
         "topology=single_bt terminal_bridge=never_started refusal=no_builtin route_end=headset outcome=completed "
         "primary_request_ms=2 primary_open_ms=310 primary_pcm_ms=480 primary_content_ms=655 bt_request_ms=2 "
         "bt_open_ms=310 bt_callback_ms=480 bt_nonzero_ms=655 bt_validated_ms=700 headset_validated_ms=700 head_ms=na "
         "cut_mode=none head_class=na repair_armed=false take_ms=2345",
         {id, "9f2c4e61a0b3", 700, true, CaptureTakeOutcome::completed}},
        {"bridged take that cut over",
         [] {
             // In a bridged take the primary marks belong to the built-in microphone and the
             // bridge marks to the headset, so primary_open_ms is 30 while bt_open_ms is 420.
             auto s = started("Headset", "Headset", blue, "BuiltInMic");
             // `recordDevices` settles only whether a bridge is eligible; that one was attempted
             // has to be set separately.
             s.bridgeAttempted = true;
             s.primary = marks(1, 30, 52, 60, 80);
             s.bridge = marks(1, 420, 900, 1210, 1250);
             // 19,360 samples at 16 kHz are 1,210 ms, which gives head_ms=1210. The cutover also
             // sets the terminal state, the headset as route end and repair_armed; a head made
             // only of zeros is classed drop_confident.
             s.recordCutover(std::vector<float>(19'360, 0.0f));
             return s;
         },
         CaptureTakeOutcome::completed,
         "requested=bluetooth effective=bluetooth builtin_available=true bridge_eligible=true bridge_attempted=true "
         "topology=bridge terminal_bridge=cutover refusal=none route_end=headset outcome=completed primary_request_ms=1 "
         "primary_open_ms=30 primary_pcm_ms=52 primary_content_ms=60 bt_request_ms=1 bt_open_ms=420 bt_callback_ms=900 "
         "bt_nonzero_ms=1210 bt_validated_ms=1250 headset_validated_ms=1250 head_ms=1210 cut_mode=first_nonzero "
         "head_class=drop_confident repair_armed=true take_ms=2345",
         {id, "9f2c4e61a0b3", 1250, true, CaptureTakeOutcome::completed}},
        {"bridged take stopped before the headset delivered",
         [] {
             auto s = started("", "Headset", blue, "BuiltInMic");
             s.bridgeAttempted = true;
             s.primary = marks(1, 30, 52, 60, 80);
             // The headset was asked for but never opened, so bt_request_ms is 2 and the later bt
             // fields stay na.
             s.bridge.recordSessionRequested(origin + 2 * ms);
             // Abandoning leaves the built-in microphone as the end of the route. The engage
             // outcome still carries the device key, but without a validation time and with its
             // flag false.
             s.abandonBridge();
             return s;
         },
         CaptureTakeOutcome::tooShort,
         "requested=auto effective=bluetooth builtin_available=true bridge_eligible=true bridge_attempted=true "
         "topology=bridge terminal_bridge=abandoned refusal=none route_end=builtin outcome=too_short "
         "primary_request_ms=1 primary_open_ms=30 primary_pcm_ms=52 primary_content_ms=60 bt_request_ms=2 "
         "bt_open_ms=na bt_callback_ms=na bt_nonzero_ms=na bt_validated_ms=na headset_validated_ms=na head_ms=na "
         "cut_mode=none head_class=na repair_armed=false take_ms=2345",
         {id, "9f2c4e61a0b3", std::nullopt, false, CaptureTakeOutcome::tooShort}},
        {"marks at or before the trigger count as 0 ms",
         [] {
             auto s = started("USBMic", "USBMic", TransportTypeCode::usb, "BuiltInMic");
             // 5 ms before the trigger. Subtracting the trigger from this unsigned mark would wrap
             // to a huge number, so the line has to show 0, just as it does for the mark that
             // equals the trigger.
             s.primary.sessionRequestedNanos = origin - 5 * ms;
             s.primary.openReturnedNanos = origin;
             return s;
         },
         CaptureTakeOutcome::cancelled,
         "requested=usb effective=usb builtin_available=true bridge_eligible=false bridge_attempted=false "
         "topology=builtin_fallback terminal_bridge=never_started refusal=effective_not_bluetooth route_end=none "
         "outcome=cancelled primary_request_ms=0 primary_open_ms=0 primary_pcm_ms=na primary_content_ms=na "
         "bt_request_ms=na bt_open_ms=na bt_callback_ms=na bt_nonzero_ms=na bt_validated_ms=na headset_validated_ms=na "
         "head_ms=na cut_mode=none head_class=na repair_armed=false take_ms=2345",
         {id, std::nullopt, std::nullopt, false, CaptureTakeOutcome::cancelled}},
    };
    for (const auto& take : takes) {
        SCOPED_TRACE(take.name);
        auto state = take.record();
        // The lookup finds no device, and that is enough here: in every row the requested
        // identifier is either empty or the same as the effective one, so neither needs a lookup.
        const auto requested = state.settledRequestedTransport([](const std::string&) { return std::nullopt; });
        // 2,345,999,999 ns after the trigger must read take_ms=2345: milliseconds are cut off, not
        // rounded.
        const auto finished = state.finish(take.outcome, origin + 2'345'999'999, "9f2c4e61a0b3", requested);
        ASSERT_TRUE(finished);
        EXPECT_EQ(finished->summary.line(), "take_summary v=1 take=" + id + " pair=9f2c4e61a0b3 " + take.expectedLine + fixed);
        EXPECT_EQ(finished->engage, take.expectedEngage);
        // `summary` is asked again after `finish` with the same outcome and time. The two can only
        // be equal if `finish` wrote the device key and requested transport into the state instead
        // of using them just for its own result.
        EXPECT_EQ(finished->summary, state.summary(take.outcome, origin + 2'345'999'999)) << "finishing stores key and transport";
    }
}

// `finish` gives a result once per tracked take. The first call clears `pending`, and later calls
// return nothing and leave the stored values alone.
TEST(CaptureTelemetryState, ATakeIsSummarisedOnceAndATakeEndingBeforeItsTriggerLastsZero) {
    auto state = started("", "BuiltInMic", TransportTypeCode::builtIn, "BuiltInMic");
    // One nanosecond before the trigger: an unsigned difference would wrap, so the duration has to
    // stop at 0.
    const auto first = state.finish(CaptureTakeOutcome::completed, origin - 1, "aaaaaaaaaaaa", InputTransport::automatic);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->summary.takeMillis, 0);
    EXPECT_FALSE(state.pending);
    EXPECT_EQ(state.deviceKey, "aaaaaaaaaaaa");
    // Key and transport differ from the first call on purpose, so an overwrite by the refused call
    // would show in `deviceKey`.
    EXPECT_FALSE(state.finish(CaptureTakeOutcome::cancelled, origin + ms, "bbbbbbbbbbbb", InputTransport::usb));
    EXPECT_EQ(state.deviceKey, "aaaaaaaaaaaa") << "a second stop changes nothing";
    EXPECT_FALSE(CaptureTelemetryState{}.finish(CaptureTakeOutcome::completed, origin, "k", InputTransport::unknown))
        << "a fresh record is not tracked";
}

// Checks what `recordDevices` concludes. A bridge is eligible when the effective device is
// Bluetooth, classic or low energy, and a different built-in microphone exists. Otherwise the
// refusal names what was lacking: the device is not Bluetooth, there is no built-in microphone, or
// both are the same device.
TEST(CaptureTelemetryState, DevicesDecideTopologyRefusalAndStartingRoute) {
    struct Case {
        const char* name;
        std::string effective;
        std::optional<std::uint32_t> code;
        std::optional<std::string> builtIn;
        // The built-in identifier first, with "none" standing in when it is absent, then the
        // effective one.
        std::vector<std::string> components;
        bool eligible;
        CaptureTopology topology;
        BridgeRefusal refusal;
        // A bridged take starts on the built-in microphone and a lone headset on itself; the other
        // topologies start with no route.
        CaptureRouteEnd routeEnd;
        InputTransport transport;
    };
    // The last two rows keep a missing transport code apart from a code of 0: the first is
    // unknown, the second other. Both are refused a bridge as not Bluetooth.
    const Case cases[] = {
        {"headset beside a built-in microphone", "Headset", blue, "BuiltIn", {"BuiltIn", "Headset"}, true,
         CaptureTopology::bridge, BridgeRefusal::none, CaptureRouteEnd::builtIn, InputTransport::bluetooth},
        {"low-energy headset", "LE", TransportTypeCode::bluetoothLE, "BuiltIn", {"BuiltIn", "LE"}, true,
         CaptureTopology::bridge, BridgeRefusal::none, CaptureRouteEnd::builtIn, InputTransport::bluetooth},
        {"Bluetooth device that is the built-in input", "Same", blue, "Same", {"Same", "Same"}, false,
         CaptureTopology::singleBT, BridgeRefusal::builtInIsEffective, CaptureRouteEnd::headset, InputTransport::bluetooth},
        {"headset without a built-in microphone", "Headset", blue, std::nullopt, {"none", "Headset"}, false,
         CaptureTopology::singleBT, BridgeRefusal::noBuiltIn, CaptureRouteEnd::headset, InputTransport::bluetooth},
        {"aggregate device", "Agg", TransportTypeCode::aggregate, "BuiltIn", {"BuiltIn", "Agg"}, false,
         CaptureTopology::builtInFallback, BridgeRefusal::effectiveNotBluetooth, CaptureRouteEnd::none, InputTransport::virtualDevice},
        {"device without an identifier", "Odd", std::nullopt, "BuiltIn", {"BuiltIn", "Odd"}, false,
         CaptureTopology::builtInFallback, BridgeRefusal::effectiveNotBluetooth, CaptureRouteEnd::none, InputTransport::unknown},
        {"transport that could not be read", "Odd", 0u, std::nullopt, {"none", "Odd"}, false,
         CaptureTopology::builtInFallback, BridgeRefusal::effectiveNotBluetooth, CaptureRouteEnd::none, InputTransport::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // "Chosen" matches no effective device in the table, so these conclusions can't come from
        // the requested identifier.
        const auto s = started("Chosen", c.effective, c.code, c.builtIn);
        EXPECT_EQ(s.deviceKeyComponents, c.components);
        EXPECT_EQ(s.bridgeEligible, c.eligible);
        EXPECT_EQ(s.topology, c.topology);
        EXPECT_EQ(s.refusal, c.refusal);
        EXPECT_EQ(s.routeEnd, c.routeEnd);
        EXPECT_EQ(s.effectiveTransport, c.transport);
        EXPECT_EQ(s.builtInAvailable, c.builtIn.has_value());
    }
}

// An empty request is automatic, a request for the effective device takes the transport already
// recorded for it, and a different identifier is looked up.
TEST(CaptureTelemetryState, RequestedTransportIsSettledAgainstTheDevicesThatExist) {
    // An absent device gives no value and an unreadable one gives 0, so "Unplugged" settles as
    // unknown and "Unreadable" as other. "Headset" is not listed either, so the row expecting
    // bluetooth must get it from the effective device's recorded code.
    const TransportTypeLookup lookup = [](const std::string& uid) -> std::optional<std::uint32_t> {
        if (uid == "USBMic") return TransportTypeCode::usb;
        if (uid == "Unreadable") return 0u;
        return std::nullopt;
    };
    struct Case {
        std::string requested;
        std::string effective;
        std::optional<std::uint32_t> effectiveCode;
        InputTransport expected;
    };
    const Case cases[] = {
        {"", "BuiltIn", TransportTypeCode::builtIn, InputTransport::automatic},
        {"Headset", "Headset", blue, InputTransport::bluetooth},
        {"Headset", "Headset", std::nullopt, InputTransport::unknown},
        {"USBMic", "BuiltIn", TransportTypeCode::builtIn, InputTransport::usb},
        {"Unreadable", "BuiltIn", TransportTypeCode::builtIn, InputTransport::other},
        {"Unplugged", "BuiltIn", TransportTypeCode::builtIn, InputTransport::unknown},
    };
    for (const auto& c : cases) {
        auto s = started(c.requested, c.effective, c.effectiveCode, "BuiltIn");
        EXPECT_EQ(s.settledRequestedTransport(lookup), c.expected) << c.requested;
        // Settling a second time has to give the same answer; this also compares the words written
        // to the log.
        EXPECT_EQ(toRaw(s.settledRequestedTransport(lookup)), toRaw(c.expected));
    }
    EXPECT_EQ(toRaw(InputTransport::automatic), "auto");
}

// The arguments of one `recordFrame` call: sample count, presentation time in seconds, arrival in
// nanoseconds, and whether the frame carried signal.
struct Frame {
    std::int64_t samples;
    double ptsSeconds;
    std::uint64_t arrival;
    bool signal;
};

// Feeds the frames in order to fresh marks. Order matters, because each frame either continues or
// breaks the run the earlier ones built.
CaptureUnitMarks framed(const std::vector<Frame>& frames) {
    CaptureUnitMarks m;
    for (const auto& f : frames) m.recordFrame(f.samples, f.ptsSeconds, f.arrival, f.signal);
    return m;
}

// 60 ms at 16 kHz are 960 samples. They may be spread over several frames as long as each has
// signal and starts no more than 2 ms after the previous one ends; the validated mark is then the
// start of that run, not the moment it became long enough.
TEST(CaptureUnitMarks, AUnitIsValidatedByItsFirstSixtyMillisecondsOfUnbrokenSignal) {
    const std::uint64_t t = 1'000'000'000;
    // At 62,500 ns per sample, 480 samples last 30,000,000 ns, so `t + span480` is exactly where
    // the first frame ends.
    const std::uint64_t span480 = 480 * 62'500; // 30 ms
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        std::optional<std::uint64_t> validated;
        // The first signal is set once and survives a broken run. In the restart row it stays at
        // `t` although validation moves to the second frame.
        std::optional<std::uint64_t> firstSignal;
    };
    // In the empty-frame row the two halves would make 960 samples if the empty frame were
    // ignored; because it breaks the run, only 480 count and nothing validates. NaN, infinity and
    // 1e30 have no defined conversion to a 64-bit integer, so those rows fall back to arrival.
    const Case cases[] = {
        {"959 samples do not validate", {{480, 0, t, true}, {479, 0, t + span480, true}}, std::nullopt, t},
        {"960 samples do", {{480, 0, t, true}, {480, 0, t + span480, true}}, t, t},
        {"a gap of exactly 2 ms continues the run", {{480, 0, t, true}, {480, 0, t + span480 + 2'000'000, true}}, t, t},
        {"2 ms and one nanosecond restarts it",
         {{480, 0, t, true}, {480, 0, t + span480 + 2'000'001, true}, {480, 0, t + 2 * span480 + 2'000'001, true}},
         t + span480 + 2'000'001, t},
        {"a frame without signal breaks the run",
         {{480, 0, t, true}, {480, 0, t + span480, false}, {480, 0, t + 2 * span480, true}, {480, 0, t + 3 * span480, true}},
         t + 2 * span480, t},
        {"an empty frame breaks it too", {{480, 0, t, true}, {0, 0, t + span480, true}, {480, 0, t + span480, true}}, std::nullopt, t},
        {"a usable presentation time wins over arrival", {{960, 2.5, t, true}}, 2'500'000'000u, 2'500'000'000u},
        {"presentation time 0 uses arrival", {{960, 0.0, t, true}}, t, t},
        {"a negative one too", {{960, -1.0, t, true}}, t, t},
        {"not a number", {{960, std::nan(""), t, true}}, t, t},
        {"infinite", {{960, std::numeric_limits<double>::infinity(), t, true}}, t, t},
        {"beyond any nanosecond count", {{960, 1e30, t, true}}, t, t},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = framed(c.frames);
        EXPECT_EQ(m.validatedNanos, c.validated);
        EXPECT_EQ(m.firstSignalNanos, c.firstSignal);
        // The callback mark is the arrival time even in the row where presentation time 2.5 s sets
        // the other two marks.
        EXPECT_EQ(m.firstCallbackNanos, c.frames.front().arrival);
    }
}

// The first call wins, not the smallest value: open returned stays 30 although 5 follows.
TEST(CaptureUnitMarks, TheFirstValueOfEachMarkWins) {
    CaptureUnitMarks m;
    m.recordSessionRequested(10);
    m.recordSessionRequested(20);
    m.recordOpenReturned(30);
    m.recordOpenReturned(5);
    // A frame without signal sets the callback mark alone; the next one, with 960 samples of
    // signal, sets first signal and validation together.
    m.recordFrame(320, 0, 100, false);
    m.recordFrame(960, 0, 200, true);
    // Starts far beyond the 2 ms tolerance and is long enough to validate a new run, yet the mark
    // must stay at 200.
    m.recordFrame(960, 0, 900'000'000, true);
    EXPECT_EQ(m.sessionRequestedNanos, 10u);
    EXPECT_EQ(m.openReturnedNanos, 30u);
    EXPECT_EQ(m.firstCallbackNanos, 100u);
    EXPECT_EQ(m.firstSignalNanos, 200u);
    EXPECT_EQ(m.validatedNanos, 200u);
}

// The raw words are what the summary line contains, so reading them back has to give the same
// value for each one listed.
TEST(CaptureTelemetry, EveryRawValueReadsBackAndNothingElseDoes) {
    // The braced list needs values of one type, hence a separate call for each enumeration.
    const auto roundTrips = [](auto... values) {
        for (auto v : {values...}) EXPECT_EQ(fromRaw<decltype(v)>(toRaw(v)), v) << toRaw(v);
    };
    roundTrips(InputTransport::bluetooth, InputTransport::builtIn, InputTransport::usb, InputTransport::virtualDevice,
               InputTransport::other, InputTransport::unknown, InputTransport::automatic);
    roundTrips(CaptureTopology::bridge, CaptureTopology::singleBT, CaptureTopology::builtInFallback);
    roundTrips(BridgeRefusal::none, BridgeRefusal::effectiveNotBluetooth, BridgeRefusal::noBuiltIn,
               BridgeRefusal::builtInIsEffective, BridgeRefusal::noEffectiveDevice);
    roundTrips(TerminalBridgeState::cutover, TerminalBridgeState::abandoned, TerminalBridgeState::fallback,
               TerminalBridgeState::neverStarted);
    roundTrips(CaptureRouteEnd::headset, CaptureRouteEnd::builtIn, CaptureRouteEnd::none);
    roundTrips(CaptureTakeOutcome::completed, CaptureTakeOutcome::tooShort, CaptureTakeOutcome::cancelled,
               CaptureTakeOutcome::error, CaptureTakeOutcome::startFailed, CaptureTakeOutcome::terminated,
               CaptureTakeOutcome::superseded);
    // A few words are pinned literally, since a round trip alone would also pass if a word changed
    // in both directions.
    EXPECT_EQ(toRaw(CaptureTakeOutcome::startFailed), "start_failed");
    EXPECT_EQ(toRaw(BridgeRefusal::noEffectiveDevice), "no_effective_device");
    EXPECT_EQ(toRaw(InputTransport::virtualDevice), "virtual");
    // Names as spelled in the code, or a different letter case, must not be accepted in place of
    // the raw word.
    EXPECT_EQ(fromRaw<CaptureTakeOutcome>("tooShort"), std::nullopt);
    EXPECT_EQ(fromRaw<InputTransport>("automatic"), std::nullopt);
    EXPECT_EQ(fromRaw<CaptureTopology>("BRIDGE"), std::nullopt);
}

} // namespace
} // namespace scrivet
