#pragma once
// The contextual second pass of one realtime take: owns a SonioxBackfillMachine and the second
// stream's SonioxTranscriptAssembler, feeds the machine every input and performs its effects. It asks
// the backend to issue a second stream, opens a second channel, sends the configuration with the
// plan's context terms, uploads the take's whole recorded audio in one-second chunks and the end of
// stream, assembles the second transcript, judges it with result safety and hands the pass's
// SonioxBackfillOutcome to run()'s caller. Every send is bounded by 10 s, every wait by a timer tied
// to the epoch it was armed with; the tasks the runner starts hold it weakly across their waits, and
// what reaches its queue finds it through a WeakRef bound there, so a released runner stops feeding its
// machine.
//
// Thread safety: run() and ingest() may be called from any thread. Inputs are applied one at a time
// on the runner's own SerialQueue; channel events are handled there too. The state sits behind one
// mutex, held only for short reads and writes. The clock must outlive the runner; the runner must not
// be released from its own channel's receiver (it never is: events are handled on its queue).

#include "ScrivetCore/Pipeline/Soniox/SonioxBackfillMachine.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxTranscriptAssembler.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "ScrivetMac/Realtime/SonioxChannel.hpp"
#include "ScrivetMac/Realtime/SonioxControlBackend.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {

class MacSonioxBackfillRunner : public std::enable_shared_from_this<MacSonioxBackfillRunner> {
public:
    // Makes the second stream's channel; called on the runner's queue.
    using ChannelFactory = std::function<std::shared_ptr<SonioxChannel>()>;

    static constexpr double sendBoundSeconds = 10;
    static constexpr double connectTimerSeconds = 3;
    static constexpr std::int64_t samplesPerChunk = 16000;

    // `canonical` is the take's recorded audio, 16 kHz mono floats; `audioDurationSeconds` its length.
    static std::shared_ptr<MacSonioxBackfillRunner> create(std::string takeID,
                                                           std::shared_ptr<SonioxControlBackend> backend,
                                                           ChannelFactory channelFactory,
                                                           std::vector<std::string> languages,
                                                           std::vector<float> canonical, double audioDurationSeconds,
                                                           double sendTimeoutSeconds, Clock& clock);
    ~MacSonioxBackfillRunner();
    MacSonioxBackfillRunner(const MacSonioxBackfillRunner&) = delete;
    MacSonioxBackfillRunner& operator=(const MacSonioxBackfillRunner&) = delete;

    // Starts the pass with `plan` and blocks until its outcome; an outcome decided before (an early
    // cancellation) is returned at once. A runner serves one pass: a second call throws
    // std::logic_error.
    SonioxBackfillOutcome run(const SonioxBackfillPlan& plan);
    // Feeds one input and returns at once (the coordinator's cancel feeds userCancelled).
    void ingest(SonioxBackfillInput input);

    // The wait for the finished frame: half the audio plus 10 s, within 15 ... 60 s.
    static double finishTimerSeconds(double audioDurationSeconds);
    std::uint64_t sendTimeoutNanos() const { return sendTimeoutNanos_; }

private:
    struct Completion;
    struct State;

    MacSonioxBackfillRunner(std::string takeID, std::shared_ptr<SonioxControlBackend> backend,
                            ChannelFactory channelFactory, std::vector<std::string> languages,
                            std::vector<float> canonical, double audioDurationSeconds, double sendTimeoutSeconds,
                            Clock& clock);

    void apply(const SonioxBackfillInput& input);
    void execute(const SonioxBackfillEffect& effect);
    void requestIssuance();
    void openConnection();
    void armTimer(SonioxBackfillPhase phase, std::int64_t epoch);
    void finish(const SonioxBackfillOutcome& outcome);
    void startUpload();
    void closeConnection();

    void handleChannelEvent(const SonioxChannelEvent& event);
    void finishedFrame(const SonioxResultFrame& frame);

    // The upload of configuration, audio and end of stream, run as its own task.
    static void upload(const std::weak_ptr<MacSonioxBackfillRunner>& weak, const std::string& message,
                       const CancelToken& token);
    // Whether the machine is done or the upload was cancelled: the upload then ends quietly.
    bool uploadShouldStop(const CancelToken& token) const;
    // One send raced against the 10 s bound: true only when it completed without error first.
    bool boundedSend(const std::function<void(const CancelToken&)>& send, const CancelToken& token) const;

    // Declared first so that it outlives everything that may post to it.
    std::shared_ptr<SerialQueue> ingestQueue_;
    Clock& clock_;
    Log log_{"com.scrivet.mac", "soniox"};
    const std::string takeID_;
    const std::shared_ptr<SonioxControlBackend> backend_;
    const ChannelFactory channelFactory_;
    const std::vector<std::string> languages_;
    const std::vector<float> canonical_;
    const double audioDurationSeconds_;
    const std::uint64_t sendTimeoutNanos_;

    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
    WeakFactory<MacSonioxBackfillRunner> weak_; // last: bound to the queue, ended there first
};

} // namespace scrivet
