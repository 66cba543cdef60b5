#pragma once
// The history row of a finished take and the clip of its audio. commitHistory() completes a durable
// take's pending row (and tells the durable coordinator the row is final) or writes a new row with the
// take's audio archived beside it; archiveClip() encodes the audio of an ephemeral take as AAC,
// uploads it to the account's "clips" bucket and, once the clip record is committed on the server,
// links the clip to the row. Durable takes hand their clip to the durable coordinator instead.
// ensureClipCached() finds a playable file of a past row, downloading its clip when it lives only in
// the account's storage.
//
// Thread safety: commitHistory(), archiveClip(), setSyncEngine() and shutdown() belong to the main
// thread (asserted). A clip's encoding and upload run as tasks of the service's own scope; its record
// push and the link go back to the main queue, and are dropped once the service is gone.

#include "ScrivetMac/Controller/TakeServices.hpp"

#include "ScrivetCore/Account/TokenProvider.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/TaskGroup.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

class AppStore;
class Clock;
class HttpClient;
class MainQueue;
class SessionManager;
class SyncEngine;

// The logger of the history's clip download and playback failures.
namespace HistoryPlaybackTrace {
const Log& logger();
} // namespace HistoryPlaybackTrace

class TakeHistory final : public TakeHistoryService {
public:
    // The AAC clip of canonical 16 kHz WAV bytes, or nothing when it cannot be made.
    using Encoder = std::function<std::optional<std::string>(std::string_view wav)>;

    struct Dependencies {
        AppStore* store = nullptr;
        MainQueue* mainQueue = nullptr;
        Clock* clock = nullptr; // required
        // The account session: whether someone is signed in, their user id, and the clip upload's tokens.
        std::shared_ptr<SessionManager> sessions;
        // The hosted backend the clips are uploaded to, and the connection they go over.
        SupabaseConfig config;
        std::shared_ptr<HttpClient> http;
        // Absent: durability is off, no durable entry is told about its row.
        std::shared_ptr<MacWeakConnectivityDurability> durability;
        // Absent: ClipStorage::encodeAAC at 16,000 Hz.
        Encoder encode;
    };

    static std::shared_ptr<TakeHistory> make(Dependencies dependencies);
    ~TakeHistory() override;
    TakeHistory(const TakeHistory&) = delete;
    TakeHistory& operator=(const TakeHistory&) = delete;

    // The running account's sync engine (none once the account's session ended); clips are archived
    // only while it lives.
    void setSyncEngine(std::weak_ptr<SyncEngine> engine);

    std::optional<Commit> commitHistory(const std::optional<std::string>& durableTakeID, const std::string& raw,
                                        const std::string& cleaned, bool usedLLM, const std::string& wav,
                                        const std::optional<std::vector<std::string>>& promptTerms,
                                        const std::optional<std::vector<std::string>>& hintTerms,
                                        const std::optional<std::string>& appName, const std::string& mode,
                                        const std::optional<std::string>& language) override;
    void archiveClip(const Uuid& historyID, const std::string& wav) override;
    // The row's archived WAV, else its cached clip, else (signed in, with the sync engine alive and a
    // storage path for the row's clip) the clip downloaded and cached. A refused or failed download
    // and a cache that cannot be written are logged and give none; without an account or a storage
    // path nothing is asked and nothing logged. `done` is dropped once the service is gone.
    void ensureClipCached(const HistoryItem& item,
                          std::function<void(std::optional<std::filesystem::path>)> done) override;

    // The clip's length: the WAV bytes after the 44-byte header, 16-bit mono at 16,000 Hz, never below 0.
    static double clipDurationSeconds(std::size_t wavBytes);
    // Clips whose archiving has not ended yet (encoding, upload, record push or link).
    std::size_t clipsInFlight() const { return state_->inFlight.load(); }
    // Cancels the uploads and waits for their tasks; later clips are not archived.
    void shutdown();

private:
    struct Upload;
    struct State {
        std::atomic<std::size_t> inFlight{0};
    };

    explicit TakeHistory(Dependencies dependencies);
    // On the main queue: records the clip and links it to its row once the server committed it.
    void recordAndLink(const std::shared_ptr<Upload>& job);

    Dependencies deps_;
    Clock& clock_;
    SequenceChecker sequence_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::weak_ptr<SyncEngine> syncEngine_;
    TaskScope tasks_{"take-history-clips"};
    WeakFactory<TakeHistory> weak_{this};
};

} // namespace scrivet
