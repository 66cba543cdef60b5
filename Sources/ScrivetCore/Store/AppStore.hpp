#pragma once
// The signed-in user's data on this device: the dictionary, the history of takes with their
// recordings, the settings and the dictation statistics. Loaded once when built, every change
// written at once as JSON files in one data folder.
//
// Files of the class: AppStore.cpp (construction, loading, settings), AppStoreHistory.cpp (history
// writes, trims, the audio cache), AppStoreDurable.cpp (pending rows of durable takes),
// AppStoreDictionary.cpp (dictionary operations, formatting mode, sign-out wipes), AppStoreStats.cpp
// (statistics recording, the durable echo, the server's usage days), AppStoreSync.cpp (the history's
// synced records and the application of a merge, the account data).
//
// Thread safety: none; the store belongs to the main thread and every member is called there.

#include "ScrivetCore/Account/AccountIdentity.hpp"
#include "ScrivetCore/AccountData/DashboardValues.hpp"
#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Store/AudioArchive.hpp"
#include "ScrivetCore/Store/DictationStats.hpp"
#include "ScrivetCore/Store/HistoryItem.hpp"
#include "ScrivetCore/Store/Settings.hpp"
#include "ScrivetCore/Support/Observable.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class AddressWinLedgerStore;
class Clock;
class MainQueue;
class NotificationCenter;
class SonioxContextSuppressionUpkeep;
struct HistoryRecord;
struct UsageDay;

namespace AppNotification {
inline constexpr std::string_view scrivetSettingsChanged = "scrivetSettingsChanged";
// User info: "old" and "new", the entry ids before and after an edit (one id for an added term).
inline constexpr std::string_view scrivetTermEditCommitted = "scrivetTermEditCommitted";
// A view asks the running sync session to fetch the account's profile, or its insights, again.
inline constexpr std::string_view scrivetProfileRefreshRequested = "scrivetProfileRefreshRequested";
inline constexpr std::string_view scrivetInsightsRefreshRequested = "scrivetInsightsRefreshRequested";
} // namespace AppNotification

class AppStore {
public:
    using HistoryItem = scrivet::HistoryItem;
    using Settings = scrivet::Settings;
    using Writer = std::function<void(std::string_view data, const std::filesystem::path& file)>;

    struct Options {
        std::optional<std::filesystem::path> baseURL; // the data folder when none
        Writer historyWriter;                          // an atomic write when empty
        Writer statsWriter;                            // an atomic write when empty
        // The realtime route's suppression store over "soniox-context-suppression.json" of the
        // base folder; none keeps nothing out of the context.
        std::shared_ptr<SonioxContextSuppressionUpkeep> sonioxContextSuppression;
    };

    // The result of one take, as the take controller hands it over.
    struct TakeResult {
        std::string raw;
        std::string cleaned;
        bool usedLLM = false;
        std::string wav; // canonical WAV bytes
        std::optional<std::vector<std::string>> promptTerms;
        std::optional<std::vector<std::string>> hintTerms;
        std::optional<std::string> appName;
        std::optional<std::string> mode;
        std::optional<std::string> language;
    };

    static constexpr std::size_t historyRowCap = 200;
    static constexpr int wavSampleRate = 16000;
    static constexpr double durableTakeMemorySeconds = 2'764'800; // 32 days

    // Builds the store and loads its files. `mainQueue` runs the echo's clearing turn; `notifications`
    // hears the settings notice; `calendar` gives the statistics' day keys.
    AppStore(Options options, Clock& clock, MainQueue& mainQueue, NotificationCenter& notifications,
             Calendar calendar = Calendar::current());
    ~AppStore();
    AppStore(const AppStore&) = delete;
    AppStore& operator=(const AppStore&) = delete;

    // This device's platform word and normalized host name, stamped on the rows made here.
    static std::string_view originPlatform();
    static const std::string& originDeviceName();
    // The calendar of the statistics' day keys.
    const Calendar& calendar() const { return calendar_; }

    Observable<UserDictionary> dictionary;
    Observable<std::vector<HistoryItem>> history;
    Observable<Settings> settings;
    Observable<DictationStats> stats;

    // Account data the server computes, held in memory only; the sync engine assigns them.
    Observable<std::optional<UserProfile>> userProfile;
    Observable<std::optional<std::vector<SupabaseSync::UserFact>>> userFacts; // none: not fetched yet
    Observable<std::optional<InsightSet>> insights;
    Observable<std::vector<VocabItem>> vocabulary;
    Observable<VocabProgress> vocabProgress{VocabProgress::empty()};
    Observable<std::vector<TightenItem>> tighten;
    Observable<std::vector<ReviewItem>> dueReviews;

    std::function<void()> onHistoryMutate;
    std::function<void(const Uuid&)> onHistoryDelete;
    std::function<void(const std::string& takeID)> onPendingHistoryRetry;
    std::function<bool(const std::string& takeID)> onPendingHistoryDelete;
    std::function<std::optional<std::filesystem::path>(const std::string& takeID)> durableAudioURL;
    std::function<std::set<std::string>()> liveClipIDs;
    // Admits the deletion of an entry's old id on a rename; absent or false refuses the rename.
    std::function<bool(const EntryID&)> admitDictionaryRename;

    const AudioArchive& audio() const { return audio_; }
    AddressWinLedgerStore& addressWinLedger() { return *addressWinLedger_; }
    const std::filesystem::path& dictionaryDeleteLedgerURL() const { return dictionaryDeleteLedgerURL_; }
    // The realtime route's context suppression, when the store has one.
    SonioxContextSuppressionUpkeep* sonioxContextSuppression() const { return sonioxContextSuppression_.get(); }
    // Replaces "dictionary.json" with the current dictionary atomically; a failure is logged.
    void saveDictionary();

    // --- Settings ---------------------------------------------------------------------------
    // Writes "settings.json" (a failure is dropped) and posts the settings notice in every case.
    void saveSettings();
    // A selection pulled from the account: cleaned, stored and written when it differs; no notice.
    void applyDictationLanguageIds(const std::vector<std::string>& ids);

    // --- Dictionary and formatting mode -------------------------------------------------------
    void addManualTerm(const std::string& canonical, const std::vector<std::string>& variants, bool pinned);
    // The entry's id after the edit; nothing when the form is blank, the entry is gone or the rename
    // is not admitted (then nothing changed).
    std::optional<EntryID> editTerm(const EntryID& oldId, const std::string& canonical,
                                    const std::vector<std::string>& variants, bool pinned);
    void setFormattingMode(FormattingMode mode);
    FormattingMode cycleFormattingMode();
    // Sign-out: the account's dictionary, suppressions and address wins leave memory and disk.
    void wipeDictionaryForSignOut();
    // Sign-out: history, recordings and statistics leave memory and disk; no hook is called.
    void wipeHistoryAndStatsForSignOut();

    // --- History ----------------------------------------------------------------------------
    // Stores the finished result of a durable take whose id is `id` (take id in any case). True for
    // the first completion. Throws when the history or statistics write fails; a failed history
    // write leaves the list as it was.
    bool completePendingHistory(const Uuid& id, const std::string& takeID, const TakeResult& take);
    // Stores the result of a take without a durable take; returns the new row's id. Never fails.
    Uuid appendHistory(const TakeResult& take);
    // Puts a ready row at the front of the history with a take's commit steps: both trims, the write
    // (a failure is dropped), the deletion of the audio the trims released and the mutation hook.
    void insertHistoryRow(HistoryItem row);
    void applyReprocess(const Uuid& id, const std::string& raw, const std::string& cleaned, bool usedLLM,
                        const std::optional<std::string>& language);
    void applyHistoryEdit(const Uuid& id, const std::string& cleaned);
    void attachClip(const Uuid& historyID, const std::string& clipID);
    void removeHistory(const Uuid& id);
    void clearHistory();

    // --- History sync ---------------------------------------------------------------------------
    // The ordinary rows (not pending durable takes) as synced records, newest first.
    std::vector<HistoryRecord> historySyncRecords() const;
    // Takes a merged record list as the whole ordinary history: rows are updated or made by id (this
    // device's fields kept), rows without a record leave, pending rows stay and win over a record of
    // their id. Sorted newest first (stable), trimmed, written (a failure is dropped), and the audio
    // the trims released deleted. Records without a valid UUID, or repeating one, are skipped.
    void applyHistorySyncMerge(std::vector<HistoryRecord> merged);

    // --- Account data -------------------------------------------------------------------------
    // Stores a fetched profile; an equal one (both absent included) publishes nothing.
    void applyUserProfile(const std::optional<UserProfile>& profile);

    // --- Durable takes' pending rows ----------------------------------------------------------
    // Take ids compare in lower case; errors are kept to their first 512 characters.
    static constexpr std::size_t maxStoredErrorCharacters = 512;
    void projectPendingHistory(const std::string& takeID, std::string_view wav, Date createdAt,
                               const std::optional<std::string>& appName, const std::optional<std::string>& mode,
                               HistoryItem::DurabilityState state,
                               std::int64_t attempts, std::optional<Date> nextAttempt,
                               const std::optional<std::string>& error);
    void updatePendingHistory(const std::string& takeID, HistoryItem::DurabilityState state, std::int64_t attempts,
                              std::optional<Date> nextAttempt, const std::optional<std::string>& error);
    void markDurabilityFinalized(const std::string& takeID);
    void discardPendingDurabilityProjection(const std::string& takeID);
    bool hasDurableCompletionReceipt(const std::string& takeID) const;
    void retryPendingHistory(const std::string& takeID);

    // --- Audio cache ------------------------------------------------------------------------
    std::optional<std::filesystem::path> cacheDownloadedM4A(const Uuid& historyID, std::string_view data);
    bool hasClip(const HistoryItem& row) const;

    // --- Statistics -------------------------------------------------------------------------
    // A plain take: counted unless it is the echo of the durable take counted just before.
    void recordDictationStats(std::int64_t words, double seconds, Date date);
    // The server's usage days become the totals (the takes' memory stays, pruned to 32 days); the
    // file is written only when something changed, and a failed write is dropped.
    void applyUsageStats(const std::vector<UsageDay>& days);

    // Whether the last history load left rows out (then the archive was not reconciled).
    std::size_t skippedHistoryRows() const { return skippedHistoryRows_; }

private:
    void load();
    void loadHistory();
    void loadSettings();
    void loadStats();
    void copyAside(const std::filesystem::path& file) const;

    std::vector<std::optional<std::string>> trimHistoryRows(std::vector<HistoryItem>& rows) const;
    void persistHistoryDurably(const std::vector<HistoryItem>& rows);
    void persistStatsDurably(const DictationStats& value);
    // Writes the statistics that loading changed (`why` names the change); a failure is logged.
    void saveLoadedStats(std::string_view why);
    void writeSettingsFile();
    void deleteAudio(const std::vector<std::optional<std::string>>& names) const;
    // Both trims, the write (error dropped) and the deletion of what the trims dropped, then of
    // `released` (audio of rows the caller already left out).
    void trimAndPersistHistory(std::vector<HistoryItem> rows, std::vector<std::optional<std::string>> released = {});
    // Copies the list, lets `change` edit it, publishes it; false when `change` declined.
    template <class F> bool mutateHistory(F change);

    bool recordDurableDictationStats(const std::string& takeID, std::int64_t words, double seconds, Date date, Date now);
    void armDurableStatsEcho(std::int64_t words, double seconds);

    Clock& clock_;
    MainQueue& mainQueue_;
    NotificationCenter& notifications_;
    Calendar calendar_;
    std::filesystem::path base_;
    std::filesystem::path dictionaryDeleteLedgerURL_;
    std::filesystem::path dictURL_;
    std::filesystem::path historyURL_;
    std::filesystem::path settingsURL_;
    std::filesystem::path statsURL_;
    AudioArchive audio_;
    Writer historyWriter_;
    Writer statsWriter_;
    std::shared_ptr<SonioxContextSuppressionUpkeep> sonioxContextSuppression_;
    std::unique_ptr<AddressWinLedgerStore> addressWinLedger_;

    struct Echo {
        std::int64_t words = 0;
        double seconds = 0;
    };
    std::optional<Echo> pendingDurableStatsEcho_;
    std::uint64_t pendingDurableStatsEchoToken_ = 0;
    std::size_t skippedHistoryRows_ = 0;
    // Work posted to the main queue holds a handle and is dropped once the store is gone; last member.
    WeakFactory<AppStore> weak_{this};
};

} // namespace scrivet
