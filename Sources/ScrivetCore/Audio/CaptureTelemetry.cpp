/*
 * Gathers the timing marks and routing decisions of one capture take and turns them into a
 * summary, an engage outcome and a single log line. recordDevices fixes the topology, recordFrame
 * feeds each unit's marks, and recordCutover or abandonBridge settles the bridge. finish then
 * closes the take once, storing the key and transport before it builds both results. The topology
 * chosen at the start decides which unit's marks count as the headset's, and times are reported in
 * milliseconds from triggerNanos.
 */
#include "ScrivetCore/Audio/CaptureTelemetry.hpp"

#include <array>
#include <cmath>
#include <utility>

namespace scrivet {

namespace {

template <class E, std::size_t N> using RawTable = std::array<std::pair<E, std::string_view>, N>;

// These tables serve both directions, toRaw and fromRaw, so each value and each string may appear
// just once in a table. The strings also end up in the summary line, where changing one changes
// what its readers see.
constexpr RawTable<InputTransport, 7> inputTransports{{{InputTransport::bluetooth, "bluetooth"},
                                                       {InputTransport::builtIn, "builtin"},
                                                       {InputTransport::usb, "usb"},
                                                       {InputTransport::virtualDevice, "virtual"},
                                                       {InputTransport::other, "other"},
                                                       {InputTransport::unknown, "unknown"},
                                                       {InputTransport::automatic, "auto"}}};
constexpr RawTable<CaptureTopology, 3> topologies{{{CaptureTopology::bridge, "bridge"},
                                                   {CaptureTopology::singleBT, "single_bt"},
                                                   {CaptureTopology::builtInFallback, "builtin_fallback"}}};
constexpr RawTable<BridgeRefusal, 5> refusals{{{BridgeRefusal::none, "none"},
                                               {BridgeRefusal::effectiveNotBluetooth, "effective_not_bluetooth"},
                                               {BridgeRefusal::noBuiltIn, "no_builtin"},
                                               {BridgeRefusal::builtInIsEffective, "builtin_is_effective"},
                                               {BridgeRefusal::noEffectiveDevice, "no_effective_device"}}};
constexpr RawTable<TerminalBridgeState, 4> terminalBridges{{{TerminalBridgeState::cutover, "cutover"},
                                                            {TerminalBridgeState::abandoned, "abandoned"},
                                                            {TerminalBridgeState::fallback, "fallback"},
                                                            {TerminalBridgeState::neverStarted, "never_started"}}};
constexpr RawTable<CaptureRouteEnd, 3> routeEnds{{{CaptureRouteEnd::headset, "headset"},
                                                  {CaptureRouteEnd::builtIn, "builtin"},
                                                  {CaptureRouteEnd::none, "none"}}};
constexpr RawTable<CaptureTakeOutcome, 7> outcomes{{{CaptureTakeOutcome::completed, "completed"},
                                                    {CaptureTakeOutcome::tooShort, "too_short"},
                                                    {CaptureTakeOutcome::cancelled, "cancelled"},
                                                    {CaptureTakeOutcome::error, "error"},
                                                    {CaptureTakeOutcome::startFailed, "start_failed"},
                                                    {CaptureTakeOutcome::terminated, "terminated"},
                                                    {CaptureTakeOutcome::superseded, "superseded"}}};

template <class E, std::size_t N> std::string_view rawOf(const RawTable<E, N>& table, E value) {
    for (const auto& [e, raw] : table)
        if (e == value) return raw;
    // Reached for a value that is not in the table, which is then written as the table's first
    // entry. A new enumerator therefore needs its own row, or it is reported under the wrong name.
    return table.front().second;
}

template <class E, std::size_t N> std::optional<E> valueOf(const RawTable<E, N>& table, std::string_view raw) {
    for (const auto& [e, r] : table)
        if (r == raw) return e;
    // An unknown string gives no value rather than a default, so the caller can tell it from a
    // real one.
    return std::nullopt;
}

constexpr std::uint64_t nanosPerMilli = 1'000'000;

// Milliseconds from `origin` to `mark`; 0 when the mark is not later.
std::int64_t millisAfter(std::uint64_t origin, std::uint64_t mark) {
    // The test guards the unsigned subtraction, which would wrap to a huge number for an earlier
    // mark. Part milliseconds are cut off: 1,999,999 ns gives 1.
    return mark > origin ? static_cast<std::int64_t>((mark - origin) / nanosPerMilli) : 0;
}

std::optional<std::int64_t> millisAfter(std::uint64_t origin, const std::optional<std::uint64_t>& mark) {
    // A mark that was not reached stays absent, which keeps it apart from one that was reached
    // within the first millisecond and gives 0.
    if (!mark) return std::nullopt;
    return millisAfter(origin, *mark);
}

void setOnce(std::optional<std::uint64_t>& mark, std::uint64_t value) {
    // The first value wins, so repeated calls cannot move a mark that was already taken.
    if (!mark) mark = value;
}

std::uint64_t plusSaturated(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    // Holding at the maximum keeps a span end near the limit from wrapping to a small time, which
    // would look like a gap to the next frame.
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// The headset unit's marks: the bridge unit of a bridged take, the single unit of a Bluetooth take.
std::optional<CaptureUnitMarks> headsetMarks(const CaptureTelemetryState& state) {
    switch (state.topology) {
    // In a bridged take the headset is the second unit, beside the primary one; in a single
    // Bluetooth take the primary unit is itself the headset.
    case CaptureTopology::bridge: return state.bridge;
    case CaptureTopology::singleBT: return state.primary;
    case CaptureTopology::builtInFallback: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::int64_t> validatedMillis(const CaptureTelemetryState& state) {
    const auto headset = headsetMarks(state);
    return headset ? millisAfter(state.triggerNanos, headset->validatedNanos) : std::nullopt;
}

} // namespace

std::string_view toRaw(InputTransport value) { return rawOf(inputTransports, value); }
std::string_view toRaw(CaptureTopology value) { return rawOf(topologies, value); }
std::string_view toRaw(BridgeRefusal value) { return rawOf(refusals, value); }
std::string_view toRaw(TerminalBridgeState value) { return rawOf(terminalBridges, value); }
std::string_view toRaw(CaptureRouteEnd value) { return rawOf(routeEnds, value); }
std::string_view toRaw(CaptureTakeOutcome value) { return rawOf(outcomes, value); }
template <> std::optional<InputTransport> fromRaw<InputTransport>(std::string_view raw) { return valueOf(inputTransports, raw); }
template <> std::optional<CaptureTopology> fromRaw<CaptureTopology>(std::string_view raw) { return valueOf(topologies, raw); }
template <> std::optional<BridgeRefusal> fromRaw<BridgeRefusal>(std::string_view raw) { return valueOf(refusals, raw); }
template <> std::optional<TerminalBridgeState> fromRaw<TerminalBridgeState>(std::string_view raw) {
    return valueOf(terminalBridges, raw);
}
template <> std::optional<CaptureRouteEnd> fromRaw<CaptureRouteEnd>(std::string_view raw) { return valueOf(routeEnds, raw); }
template <> std::optional<CaptureTakeOutcome> fromRaw<CaptureTakeOutcome>(std::string_view raw) { return valueOf(outcomes, raw); }

bool TransportTypeCode::isBluetooth(std::optional<std::uint32_t> code) {
    // An absent code compares unequal to both constants, so no device type counts as not
    // Bluetooth.
    return code == bluetooth || code == bluetoothLE;
}

InputTransport TransportTypeCode::transport(std::optional<std::uint32_t> code) {
    if (!code) return InputTransport::unknown;
    if (isBluetooth(code)) return InputTransport::bluetooth;
    if (*code == builtIn) return InputTransport::builtIn;
    if (*code == usb) return InputTransport::usb;
    // Aggregate devices are reported as virtual ones; a code that matches none of the tests falls
    // to other, which differs from unknown, the answer for no code at all.
    if (*code == virtualDevice || *code == aggregate) return InputTransport::virtualDevice;
    return InputTransport::other;
}

void CaptureUnitMarks::recordSessionRequested(std::uint64_t nanos) { setOnce(sessionRequestedNanos, nanos); }
void CaptureUnitMarks::recordOpenReturned(std::uint64_t nanos) { setOnce(openReturnedNanos, nanos); }

// Takes one captured frame and keeps a running span of signal. Frames with signal that follow each
// other closely add up; a silent or empty frame, or too long a gap, starts the count again. Once a
// span holds validationSpanSamples, the unit counts as validated from the start of that span.
void CaptureUnitMarks::recordFrame(std::int64_t sampleCount, double ptsSeconds, std::uint64_t arrivalNanos, bool hasSignal) {
    const double ptsNanos = ptsSeconds * 1e9;
    // 2^64: a later time cannot be a nanosecond count, and converting it would be undefined.
    const bool usable = std::isfinite(ptsNanos) && ptsNanos > 0 && ptsNanos < 18446744073709551616.0;
    // Without a usable presentation time the frame is placed at its arrival time, so it still
    // counts towards the span.
    const std::uint64_t t = usable ? static_cast<std::uint64_t>(ptsNanos) : arrivalNanos;
    // Taken before the signal test, so a unit that delivers nothing but silence still shows that
    // its callbacks ran. This mark uses the arrival time, while the signal marks below use the
    // frame's own time.
    setOnce(firstCallbackNanos, arrivalNanos);
    if (!hasSignal || sampleCount <= 0) {
        // One silent frame throws away the whole span, but not firstSignalNanos or validatedNanos,
        // which stay once set.
        spanStartNanos.reset();
        spanSamples = 0;
        spanEndNanos = 0;
        return;
    }
    setOnce(firstSignalNanos, t);
    if (!spanStartNanos) {
        spanStartNanos = t;
    } else if (plusSaturated(spanEndNanos, maximumGapNanos) < t) {
        // The frame starts more than maximumGapNanos after the span's end, so the samples counted
        // so far no longer belong to an unbroken run. A gap of exactly that length still continues
        // the span.
        spanSamples = 0;
        spanStartNanos = t;
    }
    spanSamples += sampleCount;
    // The end is the frame's start plus its length at 16 kHz: 320 samples add 20,000,000 ns. The
    // cast to unsigned is sound because counts of 0 or less have returned above.
    spanEndNanos = plusSaturated(t, static_cast<std::uint64_t>(sampleCount) * 1'000'000'000 / 16'000);
    // The mark is dated back to the span's first frame, so the reported time is when good audio
    // began and not when enough of it had been seen.
    if (!validatedNanos && spanSamples >= validationSpanSamples) validatedNanos = spanStartNanos;
}

// Derives topology, refusal and route end together from the devices found at the start. The three
// belong to one decision, so a new branch has to set all of them.
void CaptureTelemetryState::recordDevices(const std::string& requested, const std::string& effective,
                                          std::optional<std::uint32_t> effectiveType,
                                          const std::optional<std::string>& builtInUID) {
    deviceKeyComponents = {builtInUID.value_or("none"), effective};
    requestedUID = requested;
    effectiveUID = effective;
    effectiveTransportType = effectiveType;
    effectiveTransport = TransportTypeCode::transport(effectiveType);
    builtInAvailable = builtInUID.has_value();
    const bool bluetooth = TransportTypeCode::isBluetooth(effectiveType);
    // Bridging needs a Bluetooth device to wait for and a different built-in microphone to record
    // from meanwhile.
    bridgeEligible = bluetooth && builtInUID && *builtInUID != effective;
    if (bridgeEligible) {
        topology = CaptureTopology::bridge;
        refusal = BridgeRefusal::none;
        // A bridged take starts out on the built-in microphone, and recordCutover moves the route
        // end to the headset. A take that is not cut over keeps this value.
        routeEnd = CaptureRouteEnd::builtIn;
    } else if (bluetooth) {
        topology = CaptureTopology::singleBT;
        // Eligibility has already failed for a Bluetooth device here, so if a built-in microphone
        // exists, it must be the effective device itself.
        refusal = builtInUID ? BridgeRefusal::builtInIsEffective : BridgeRefusal::noBuiltIn;
        routeEnd = CaptureRouteEnd::headset;
    } else {
        // Devices of every other type land here, including one whose type code is absent.
        topology = CaptureTopology::builtInFallback;
        refusal = BridgeRefusal::effectiveNotBluetooth;
        routeEnd = CaptureRouteEnd::none;
    }
}

InputTransport CaptureTelemetryState::settledRequestedTransport(const TransportTypeLookup& lookup) const {
    if (requestedUID.empty()) return InputTransport::automatic;
    // The requested device is the one in use, so its recorded type answers without a lookup.
    if (requestedUID == effectiveUID) return TransportTypeCode::transport(effectiveTransportType);
    // The lookup may be an empty function; it then counts as having found no code, and the
    // transport is unknown.
    const auto code = lookup ? lookup(requestedUID) : std::nullopt;
    return code ? TransportTypeCode::transport(code) : InputTransport::unknown;
}

void CaptureTelemetryState::recordCutover(std::span<const float> head) {
    terminalBridge = TerminalBridgeState::cutover;
    routeEnd = CaptureRouteEnd::headset;
    // Keeps the length and the class of the head and not its audio. The length becomes head_ms in
    // the summary, which stays na for a take without a cut-over.
    headSamples = static_cast<std::int64_t>(head.size());
    headClass = SilentHeadShadow::classify(head);
    cutMode = "first_nonzero";
    repairArmed = true;
}

void CaptureTelemetryState::abandonBridge() {
    // Leaves a bridge alone that has already cut over or fallen back, so calling this late in a
    // take does not overwrite how the bridge really ended.
    if (terminalBridge == TerminalBridgeState::neverStarted) terminalBridge = TerminalBridgeState::abandoned;
}

// Copies the state as it stands. deviceKey and requestedTransport are filled in by finish, so a
// summary taken before that carries whatever they held until then.
CaptureTakeSummary CaptureTelemetryState::summary(CaptureTakeOutcome outcome, std::uint64_t endNanos) const {
    CaptureTakeSummary s;
    s.takeID = takeID;
    s.origin = triggerNanos;
    s.deviceKey = deviceKey;
    s.requestedTransport = requestedTransport;
    s.effectiveTransport = effectiveTransport;
    s.builtInAvailable = builtInAvailable;
    s.bridgeEligible = bridgeEligible;
    s.bridgeAttempted = bridgeAttempted;
    s.topology = topology;
    s.terminalBridge = terminalBridge;
    s.refusal = refusal;
    s.routeEnd = routeEnd;
    s.outcome = outcome;
    s.primary = primary;
    // In a single Bluetooth take these are the primary unit's marks again, so the bt_ fields of
    // the line repeat the primary_ ones.
    s.headset = headsetMarks(*this);
    s.headsetValidatedMillis = validatedMillis(*this);
    // Multiplying before dividing keeps the precision: 8,000 samples give 500 ms, whereas dividing
    // first would give 0.
    if (headSamples) s.headMillis = *headSamples * 1000 / 16000;
    s.cutMode = cutMode;
    s.headClass = headClass;
    s.repairArmed = repairArmed;
    s.takeMillis = millisAfter(triggerNanos, endNanos);
    return s;
}

CaptureEngageOutcome CaptureTelemetryState::engage(CaptureTakeOutcome outcome) const {
    CaptureEngageOutcome e;
    e.takeID = takeID;
    // The key is left at its default for a take without a Bluetooth device, as there is no headset
    // pairing to attach the result to.
    if (topology != CaptureTopology::builtInFallback) e.deviceKey = deviceKey;
    e.headsetValidatedMillis = validatedMillis(*this);
    // Looks at where the take ended and not at whether the headset was validated; the two can
    // differ.
    e.endedOnHeadset = routeEnd == CaptureRouteEnd::headset;
    e.outcome = outcome;
    return e;
}

std::optional<CaptureTelemetryState::Finished> CaptureTelemetryState::finish(CaptureTakeOutcome outcome, std::uint64_t endNanos,
                                                                              std::string key, InputTransport requested) {
    // The first call clears pending and later ones return nothing, so competing ends of a take
    // yield one summary, that of whichever came first.
    if (!pending) return std::nullopt;
    pending = false;
    // The key and the transport must be stored before the next step, since summary and engage read
    // them from the state.
    deviceKey = std::move(key);
    requestedTransport = requested;
    return Finished{summary(outcome, endNanos), engage(outcome)};
}

// Writes the fields as key=value pairs parted by single spaces, in a fixed order and with every
// key present, so lines of different takes can be compared field by field.
std::string CaptureTakeSummary::line() const {
    std::string out = "take_summary v=1";
    const auto put = [&out](std::string_view key, std::string_view value) {
        out += ' ';
        out += key;
        out += '=';
        out += value;
    };
    const auto flag = [](bool value) { return value ? std::string_view("true") : std::string_view("false"); };
    // An absent number is written as na, because 0 is a real result for a mark at or before the
    // origin.
    const auto number = [](const std::optional<std::int64_t>& value) { return value ? std::to_string(*value) : std::string("na"); };
    // Takes a pointer to the mark wanted, so one helper serves both units; a missing unit and a
    // missing mark both come out as na.
    const auto ms = [&](const std::optional<CaptureUnitMarks>& marks, std::optional<std::uint64_t> CaptureUnitMarks::*mark) {
        return number(marks ? millisAfter(origin, (*marks).*mark) : std::nullopt);
    };
    // Held as an optional, the type ms takes, so that both units go through the same helper.
    const std::optional<CaptureUnitMarks> primaryMarks = primary;

    put("take", takeID);
    put("pair", deviceKey);
    put("requested", toRaw(requestedTransport));
    put("effective", toRaw(effectiveTransport));
    put("builtin_available", flag(builtInAvailable));
    put("bridge_eligible", flag(bridgeEligible));
    put("bridge_attempted", flag(bridgeAttempted));
    put("topology", toRaw(topology));
    put("terminal_bridge", toRaw(terminalBridge));
    put("refusal", toRaw(refusal));
    put("route_end", toRaw(routeEnd));
    put("outcome", toRaw(outcome));
    put("primary_request_ms", ms(primaryMarks, &CaptureUnitMarks::sessionRequestedNanos));
    put("primary_open_ms", ms(primaryMarks, &CaptureUnitMarks::openReturnedNanos));
    put("primary_pcm_ms", ms(primaryMarks, &CaptureUnitMarks::firstCallbackNanos));
    put("primary_content_ms", ms(primaryMarks, &CaptureUnitMarks::firstSignalNanos));
    put("bt_request_ms", ms(headset, &CaptureUnitMarks::sessionRequestedNanos));
    put("bt_open_ms", ms(headset, &CaptureUnitMarks::openReturnedNanos));
    put("bt_callback_ms", ms(headset, &CaptureUnitMarks::firstCallbackNanos));
    put("bt_nonzero_ms", ms(headset, &CaptureUnitMarks::firstSignalNanos));
    put("bt_validated_ms", ms(headset, &CaptureUnitMarks::validatedNanos));
    // When summary built the object this equals bt_validated_ms, since both measure the same
    // headset mark from the same origin.
    put("headset_validated_ms", number(headsetValidatedMillis));
    put("head_ms", number(headMillis));
    put("cut_mode", cutMode);
    put("head_class", headClass ? toRaw(*headClass) : std::string_view("na"));
    put("repair_armed", flag(repairArmed));
    put("take_ms", number(takeMillis));
    // These three values are fixed text and are not taken from validationSpanSamples or the signal
    // test, so a change to the validation rule has to be repeated here by hand.
    put("validation_policy_version", "1");
    put("validation_span_ms", "60");
    put("validation_threshold", "nonzero");
    return out;
}

} // namespace scrivet
