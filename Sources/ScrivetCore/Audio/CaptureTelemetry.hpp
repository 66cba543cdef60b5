#pragma once
// The telemetry record of one captured take: which input was asked for and which was opened, whether
// a Bluetooth headset was bridged through the built-in microphone and how the bridge ended, and the
// milestones of each capture unit (requested, opened, first frame, first signal, validated). At the
// end of the take it becomes one summary, written as the single line "take_summary v=1 …", and a
// small engage outcome for the headset-start education. Devices appear only by their opaque pair key
// (OpaqueDeviceKey.hpp), never by name or identifier. Nothing here changes audio or route.
//
// All times are nanoseconds of the monotonic uptime clock, the clock of the take's trigger time and of
// the capture buffers' presentation times; durations are whole milliseconds after the trigger, never
// below 0.
//
// Thread safety: plain values; the capture engine keeps the record on its serial sample queue.

#include "ScrivetCore/Audio/SilentHeadShadow.hpp"
#include "ScrivetCore/Support/RawValue.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

enum class InputTransport { bluetooth, builtIn, usb, virtualDevice, other, unknown, automatic };
enum class CaptureTopology { bridge, singleBT, builtInFallback };
enum class BridgeRefusal { none, effectiveNotBluetooth, noBuiltIn, builtInIsEffective, noEffectiveDevice };
enum class TerminalBridgeState { cutover, abandoned, fallback, neverStarted };
enum class CaptureRouteEnd { headset, builtIn, none };
enum class CaptureTakeOutcome { completed, tooShort, cancelled, error, startFailed, terminated, superseded };

// The raw values the summary line writes ("builtin", "single_bt", "too_short", …); `automatic` is
// "auto". fromRaw gives nothing for any other string.
std::string_view toRaw(InputTransport value);
std::string_view toRaw(CaptureTopology value);
std::string_view toRaw(BridgeRefusal value);
std::string_view toRaw(TerminalBridgeState value);
std::string_view toRaw(CaptureRouteEnd value);
std::string_view toRaw(CaptureTakeOutcome value);
template <> std::optional<InputTransport> fromRaw<InputTransport>(std::string_view raw);
template <> std::optional<CaptureTopology> fromRaw<CaptureTopology>(std::string_view raw);
template <> std::optional<BridgeRefusal> fromRaw<BridgeRefusal>(std::string_view raw);
template <> std::optional<TerminalBridgeState> fromRaw<TerminalBridgeState>(std::string_view raw);
template <> std::optional<CaptureRouteEnd> fromRaw<CaptureRouteEnd>(std::string_view raw);
template <> std::optional<CaptureTakeOutcome> fromRaw<CaptureTakeOutcome>(std::string_view raw);

// Transport-type codes of audio devices, four characters read as a big-endian number ('blue').
namespace TransportTypeCode {
constexpr std::uint32_t of(const char (&code)[5]) {
    return std::uint32_t(std::uint8_t(code[0])) << 24 | std::uint32_t(std::uint8_t(code[1])) << 16 |
           std::uint32_t(std::uint8_t(code[2])) << 8 | std::uint32_t(std::uint8_t(code[3]));
}
inline constexpr std::uint32_t bluetooth = of("blue");
inline constexpr std::uint32_t bluetoothLE = of("blea");
inline constexpr std::uint32_t builtIn = of("bltn");
inline constexpr std::uint32_t usb = of("usb ");
inline constexpr std::uint32_t virtualDevice = of("virt");
inline constexpr std::uint32_t aggregate = of("grup");

bool isBluetooth(std::optional<std::uint32_t> code);
// No code (a device without an identifier) is unknown; any code not named here, 0 included, is other.
InputTransport transport(std::optional<std::uint32_t> code);
} // namespace TransportTypeCode

// Looks a device up by its unique ID: its transport-type code (0 when the code cannot be read), or
// nothing when no such device exists.
using TransportTypeLookup = std::function<std::optional<std::uint32_t>(const std::string& uid)>;

// The milestones of one capture unit. Every write keeps the first value (first write wins).
struct CaptureUnitMarks {
    static constexpr std::int64_t validationSpanSamples = 960; // 60 ms of signal without a gap
    static constexpr std::uint64_t maximumGapNanos = 2'000'000;

    std::optional<std::uint64_t> sessionRequestedNanos;
    std::optional<std::uint64_t> openReturnedNanos;
    std::optional<std::uint64_t> firstCallbackNanos;
    std::optional<std::uint64_t> firstSignalNanos;
    std::optional<std::uint64_t> validatedNanos;
    std::optional<std::uint64_t> spanStartNanos; // start of the current run of signal frames
    std::int64_t spanSamples = 0;
    std::uint64_t spanEndNanos = 0;

    bool operator==(const CaptureUnitMarks&) const = default;

    void recordSessionRequested(std::uint64_t nanos);
    void recordOpenReturned(std::uint64_t nanos);
    // One frame of `sampleCount` samples at 16 kHz. Its time is the presentation time (seconds) when
    // that is finite, above 0 and within the 64-bit nanosecond range, else the arrival time. A frame
    // without signal (no non-zero sample) or without samples breaks the run; a run restarts after a gap
    // of more than 2 ms; the unit is validated at the start of its first run of 960 samples.
    void recordFrame(std::int64_t sampleCount, double ptsSeconds, std::uint64_t arrivalNanos, bool hasSignal);
};

// What the headset-start education needs of a finished take.
struct CaptureEngageOutcome {
    std::string takeID;
    std::optional<std::string> deviceKey; // only for Bluetooth topologies
    std::optional<std::int64_t> headsetValidatedMillis;
    bool endedOnHeadset = false;
    CaptureTakeOutcome outcome = CaptureTakeOutcome::completed;
    bool operator==(const CaptureEngageOutcome&) const = default;
};

// The snapshot written at the end of a take.
struct CaptureTakeSummary {
    std::string takeID;
    std::uint64_t origin = 0; // the trigger time
    std::string deviceKey;
    InputTransport requestedTransport = InputTransport::unknown;
    InputTransport effectiveTransport = InputTransport::unknown;
    bool builtInAvailable = false;
    bool bridgeEligible = false;
    bool bridgeAttempted = false;
    CaptureTopology topology = CaptureTopology::builtInFallback;
    TerminalBridgeState terminalBridge = TerminalBridgeState::neverStarted;
    BridgeRefusal refusal = BridgeRefusal::none;
    CaptureRouteEnd routeEnd = CaptureRouteEnd::none;
    CaptureTakeOutcome outcome = CaptureTakeOutcome::completed;
    CaptureUnitMarks primary;
    std::optional<CaptureUnitMarks> headset;
    std::optional<std::int64_t> headsetValidatedMillis;
    std::optional<std::int64_t> headMillis;
    std::string cutMode;
    std::optional<SilentHeadShadow::Verdict> headClass;
    bool repairArmed = false;
    std::optional<std::int64_t> takeMillis;

    bool operator==(const CaptureTakeSummary&) const = default;

    // "take_summary v=1" and 30 blank-separated key=value pairs, absent values "na"; one line.
    std::string line() const;
};

// The record of one take.
struct CaptureTelemetryState {
    bool pending = false;
    std::string takeID;
    std::uint64_t triggerNanos = 0;
    std::vector<std::string> deviceKeyComponents;
    std::string deviceKey;
    std::string requestedUID; // empty: the system default device
    std::string effectiveUID;
    std::optional<std::uint32_t> effectiveTransportType;
    InputTransport requestedTransport = InputTransport::unknown;
    InputTransport effectiveTransport = InputTransport::unknown;
    bool builtInAvailable = false;
    bool bridgeEligible = false;
    bool bridgeAttempted = false;
    CaptureTopology topology = CaptureTopology::builtInFallback;
    BridgeRefusal refusal = BridgeRefusal::none;
    TerminalBridgeState terminalBridge = TerminalBridgeState::neverStarted;
    CaptureRouteEnd routeEnd = CaptureRouteEnd::none;
    CaptureUnitMarks primary;
    CaptureUnitMarks bridge;
    std::optional<std::int64_t> headSamples;
    std::string cutMode = "none";
    std::optional<SilentHeadShadow::Verdict> headClass;
    bool repairArmed = false;

    bool operator==(const CaptureTelemetryState&) const = default;

    // The devices of a take that resolved an input device: the key components [built-in ID or
    // "none", opened ID], the IDs, the opened device's transport, bridge eligibility (a Bluetooth
    // device, a built-in input, and not the same device) and topology, refusal and starting route end.
    void recordDevices(const std::string& requested, const std::string& effective,
                       std::optional<std::uint32_t> effectiveType, const std::optional<std::string>& builtInUID);
    // The requested device's transport: "auto" for the system default, the opened device's when it is
    // the one requested, else the looked-up device's (unknown when it no longer exists).
    InputTransport settledRequestedTransport(const TransportTypeLookup& lookup) const;

    // The headset took over: the bridge cut over with `head`, the built-in samples kept ahead of the
    // headset audio, judged by the silent-head shadow.
    void recordCutover(std::span<const float> head);
    // A pending hand-over ended without a cut-over (time-out, headset error, stop); only from neverStarted.
    void abandonBridge();

    // The summary for an outcome at `endNanos`; the state is unchanged.
    CaptureTakeSummary summary(CaptureTakeOutcome outcome, std::uint64_t endNanos) const;
    CaptureEngageOutcome engage(CaptureTakeOutcome outcome) const;

    struct Finished {
        CaptureTakeSummary summary;
        CaptureEngageOutcome engage;
    };
    // Ends a tracked take once: clears pending, stores the key and the settled requested transport,
    // and gives the summary (whose line goes to the telemetry sink) and the engage outcome. Nothing
    // when the take is not pending, so a second stop of the same take writes nothing more.
    std::optional<Finished> finish(CaptureTakeOutcome outcome, std::uint64_t endNanos, std::string key,
                                   InputTransport requested);
};

} // namespace scrivet
