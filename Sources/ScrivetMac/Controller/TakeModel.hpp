#pragma once
// The take controller's vocabulary: the published take state, the listening notices, where a take's
// text goes, the per-take execution record frozen at start, and the lock-guarded holders the capture
// thread shares with the controller.

#include "ScrivetMac/Controller/TakeServices.hpp"

#include "ScrivetCore/Audio/ListenWatchdog.hpp"
#include "ScrivetCore/Model/ASRTakeRequestContext.hpp"
#include "ScrivetCore/Model/DestinationContext.hpp"
#include "ScrivetCore/Model/DurableTakePurpose.hpp"
#include "ScrivetCore/Model/Models.hpp"
#include "ScrivetCore/Pipeline/ChunkedTranscriptionSession.hpp"
#include "ScrivetCore/Pipeline/PipelineEvent.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace scrivet {

class OwnerBoundTokenProvider;

// The published take state.
struct TakeState {
    struct Idle { bool operator==(const Idle&) const = default; };
    struct Preparing { bool operator==(const Preparing&) const = default; };
    struct Listening { std::string partial; bool operator==(const Listening&) const = default; };
    struct Transcribing { bool operator==(const Transcribing&) const = default; };
    struct Cleaning { std::string text; bool operator==(const Cleaning&) const = default; };
    struct Inserted { std::string text; bool operator==(const Inserted&) const = default; };
    struct CopiedToClipboard { std::string text; bool operator==(const CopiedToClipboard&) const = default; };
    struct Error { std::string message; bool operator==(const Error&) const = default; };
    struct ModeChanged { FormattingMode mode = FormattingMode::clean; bool operator==(const ModeChanged&) const = default; };
    // How a take ended that is no failure: its text saved (in the History or the Slate) instead of
    // typed, its recording kept to be finished later, or no speech heard.
    struct Notice {
        enum class Kind { saved, kept, noSpeech };
        Kind kind = Kind::saved;
        std::string message;
        bool operator==(const Notice&) const = default;
    };
    std::variant<Idle, Preparing, Listening, Transcribing, Cleaning, Inserted, CopiedToClipboard, Error, ModeChanged,
                 Notice>
        value;

    static TakeState idle() { return {Idle{}}; }
    static TakeState preparing() { return {Preparing{}}; }
    static TakeState listening(std::string partial) { return {Listening{std::move(partial)}}; }
    static TakeState transcribing() { return {Transcribing{}}; }
    static TakeState cleaning(std::string text) { return {Cleaning{std::move(text)}}; }
    static TakeState inserted(std::string text) { return {Inserted{std::move(text)}}; }
    static TakeState copiedToClipboard(std::string text) { return {CopiedToClipboard{std::move(text)}}; }
    static TakeState error(std::string message) { return {Error{std::move(message)}}; }
    static TakeState modeChanged(FormattingMode mode) { return {ModeChanged{mode}}; }
    static TakeState saved(std::string message) { return {Notice{Notice::Kind::saved, std::move(message)}}; }
    static TakeState kept(std::string message) { return {Notice{Notice::Kind::kept, std::move(message)}}; }
    static TakeState noSpeech(std::string message) { return {Notice{Notice::Kind::noSpeech, std::move(message)}}; }

    template <class C> bool is() const { return std::holds_alternative<C>(value); }
    template <class C> const C* as() const { return std::get_if<C>(&value); }
    // listening, transcribing or cleaning: a take is being worked on.
    bool isInProgress() const { return is<Listening>() || is<Transcribing>() || is<Cleaning>(); }
    bool operator==(const TakeState&) const = default;
};

struct ListenNotice {
    struct StillThere { int level = 1; bool operator==(const StillThere&) const = default; };
    struct TwoMinutesLeft { bool operator==(const TwoMinutesLeft&) const = default; };
    struct BluetoothFallback { bool operator==(const BluetoothFallback&) const = default; };
    struct MicFallback { bool operator==(const MicFallback&) const = default; };
    struct SlowEngage { bool operator==(const SlowEngage&) const = default; };
    std::variant<StillThere, TwoMinutesLeft, BluetoothFallback, MicFallback, SlowEngage> value;

    static ListenNotice stillThere(int level) { return {StillThere{level}}; }
    static ListenNotice twoMinutesLeft() { return {TwoMinutesLeft{}}; }
    static ListenNotice bluetoothFallback() { return {BluetoothFallback{}}; }
    static ListenNotice micFallback() { return {MicFallback{}}; }
    static ListenNotice slowEngage() { return {SlowEngage{}}; }
    template <class C> bool is() const { return std::holds_alternative<C>(value); }
    bool operator==(const ListenNotice&) const = default;
};

// Where a take's text goes: a Slate note (the given one, or a new one), or the focused application.
struct ControllerTakeDestination {
    struct Slate {
        bool handsFree = false;
        std::optional<Uuid> noteID;
        bool operator==(const Slate&) const = default;
    };
    struct FocusedApp { bool operator==(const FocusedApp&) const = default; };
    std::variant<FocusedApp, Slate> value;

    static ControllerTakeDestination focusedApp() { return {FocusedApp{}}; }
    static ControllerTakeDestination slate(bool handsFree, std::optional<Uuid> noteID) {
        return {Slate{handsFree, std::move(noteID)}};
    }
    bool isFocusedApp() const { return std::holds_alternative<FocusedApp>(value); }
    const Slate* asSlate() const { return std::get_if<Slate>(&value); }
    // "focusedApp" or "slate", as the trigger log names it.
    std::string_view logName() const { return isFocusedApp() ? "focusedApp" : "slate"; }
    bool operator==(const ControllerTakeDestination&) const = default;
};

// Everything a take's pipeline run needs, frozen at start.
struct TakeExecution {
    std::shared_ptr<const DictionarySnapshot> snapshot;
    bool enhanceEnabled = false;
    FormattingMode mode = FormattingMode::clean;
    TranscriptionEngine engine = TranscriptionEngine::groq;
    std::vector<std::string> languages;
    bool romanize = false;
    std::optional<DestinationContext> context;
    std::optional<ASRTakeRequestContext> requestContext;
    std::shared_ptr<MacDurableCaptureSession> durableCapture;
    std::shared_ptr<TakePipeline> durablePipeline;
    std::shared_ptr<OwnerBoundTokenProvider> durableTokens;
    std::optional<MacDurableRecipe> durableRecipe;
    std::optional<MacDestinationLease> destinationLease;
    DurableTakePurpose purpose = DurableTakePurpose::normal;
};

// A failed durable take whose text is still being produced in the foreground.
struct DurableFailureFallback {
    std::string takeID;
    std::string wav;
    ControllerTakeDestination destination;
    std::optional<TakeExecution> execution;
    std::shared_ptr<ChunkedTranscriptionSession> chunkedSession;
    std::int64_t generation = 0;
};

// An inserted take waiting for its edit observation before the dictionary learns from it.
struct PendingReinforcement {
    Uuid token;
    std::string evidenceID; // the history row's identifier, upper-case
    std::string insertedText;
    std::string rawTranscript;
    std::vector<std::string> excludedTerms;
    std::vector<std::string> contextTerms;
    std::vector<std::string> miningExcludedTerms;
    Date insertedAt{};
    std::optional<std::string> cleanedPreTransform;
    std::vector<ASRReconciler::Replacement> recoveredPairs;
    bool operator==(const PendingReinforcement&) const = default;
};

// The take's chunked session, read by the capture thread.
// Thread safety: every member may be called from any thread.
class ChunkedSessionHolder {
public:
    std::shared_ptr<ChunkedTranscriptionSession> session() const {
        std::lock_guard guard(lock_);
        return session_;
    }
    void set(std::shared_ptr<ChunkedTranscriptionSession> session) {
        std::lock_guard guard(lock_);
        session_ = std::move(session);
    }
    // Takes the session out under the lock; the caller cancels or hands it on outside it.
    std::shared_ptr<ChunkedTranscriptionSession> take() {
        std::lock_guard guard(lock_);
        return std::exchange(session_, nullptr);
    }
    void cancelAndClear() {
        if (auto session = take()) session->cancel();
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<ChunkedTranscriptionSession> session_;
};

// The take's listen watchdog and the take generation it belongs to. The watchdog itself is fed only
// by the capture thread; the holder hands it over under its lock.
// Thread safety: every member may be called from any thread.
class ListenWatchdogHolder {
public:
    void install(std::int64_t generation) {
        auto watchdog = std::make_shared<ListenWatchdog>(ListenWatchdogParameters::defaults());
        std::lock_guard guard(lock_);
        watchdog_ = std::move(watchdog);
        generation_ = generation;
    }
    void clear() {
        std::lock_guard guard(lock_);
        watchdog_.reset();
    }
    std::pair<std::shared_ptr<ListenWatchdog>, std::int64_t> read() const {
        std::lock_guard guard(lock_);
        return {watchdog_, generation_};
    }
    // Hands the watchdog of generation `from` on to `to` (a take that outlives a generation change);
    // a watchdog of another generation stays as it is.
    void moveGeneration(std::int64_t from, std::int64_t to) {
        std::lock_guard guard(lock_);
        if (watchdog_ && generation_ == from) generation_ = to;
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<ListenWatchdog> watchdog_;
    std::int64_t generation_ = 0;
};

// The live durable capture session the audio path appends to.
// Thread safety: every member may be called from any thread.
class MacDurableCaptureHolder {
public:
    std::shared_ptr<MacDurableCaptureSession> session() const {
        std::lock_guard guard(lock_);
        return session_;
    }
    void set(std::shared_ptr<MacDurableCaptureSession> session) {
        std::lock_guard guard(lock_);
        session_ = std::move(session);
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<MacDurableCaptureSession> session_;
};

} // namespace scrivet
