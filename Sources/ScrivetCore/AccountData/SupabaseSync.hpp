#pragma once
// The data client of the hosted backend's REST interface: the request operations every table,
// remote procedure and push goes through, wire dates, the paged delta pull and row fingerprints.
// It keeps no state between calls and never retries a failure: the sync engine's next cycle is the
// retry. The one exception is a token the backend refuses (401, answered before the request has any
// effect): the request goes out once more with the token that replaces it, which a refresh provides
// when the refused token is still the session's. A refresh the backend refuses ends the session
// (SessionManager), so a session the backend no longer knows ends instead of failing every request.
//
// Sources: SupabaseSync.cpp (requests, delta pull, fingerprints), SupabaseSyncDictionary.cpp
// ("dictionary_entries"), SupabaseSyncHistory.cpp ("dictation_history"), SupabaseSyncSettings.cpp
// ("user_settings", "user_dictation_language"), SupabaseSyncClips.cpp ("dictation_clips" and the
// object storage), SupabaseSyncAccountData.cpp (usage, profile, remembered facts),
// SupabaseSyncInsights.cpp (insights, vocabulary, reviews, dictionary fixes), SupabaseSyncSlate.cpp
// ("slate_notes", "slate_collections", "slate_note_meta").

#include "ScrivetCore/Account/AccountIdentity.hpp"
#include "ScrivetCore/Account/TokenProvider.hpp"
#include "ScrivetCore/AccountData/DashboardValues.hpp"
#include "ScrivetCore/AccountData/DictationClipRecord.hpp"
#include "ScrivetCore/AccountData/HistoryRecord.hpp"
#include "ScrivetCore/AccountData/SlateRecords.hpp"
#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"
#include "ScrivetCore/Net/NetworkTypes.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Date.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class Clock;
class HttpClient;
class UserDictionary;
struct HttpRequest;
struct HttpResponse;

// The rows of one delta pull, split into live rows and tombstone keys, with the new watermark.
struct RestDelta {
    std::vector<nlohmann::json> rows; // the rows the reader accepted, in server order
    std::vector<std::string> deletedKeys;
    std::optional<std::string> watermark; // the last row's "updated_at" text as received, else the old one
};

// Thread safety: immutable after construction; any number of calls from any threads at once.
class SupabaseSync {
public:
    // Rows asked for per page by every delta pull.
    static constexpr int syncPageLimit = 500;
    // A pull that would hold more rows than this fails instead of growing without bound.
    static constexpr std::size_t maximumPullRows = 1'000'000;
    // The largest reply read for one request.
    static constexpr std::size_t maximumReplyBytes = 64 * 1024 * 1024;

    SupabaseSync(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens, std::shared_ptr<HttpClient> session,
                 Clock& clock);

    const SupabaseConfig& config() const { return config_; }

    // The request operations. A path follows the base URL after one "/", query included, and is
    // never altered. The cancel token stops the token's wait as well as the request. Failures: the
    // token provider's error (nothing sent), ScrivetError network for
    // a URL that cannot be formed (nothing sent), the transport's error unchanged, ScrivetError
    // http(status, body) outside 2xx. A 401 is sent once more with the replacing token; when none can
    // be had (the refresh refused, the session gone) the 401 is the failure.
    HttpRequest get(std::string_view path, const CancelToken& token = {}) const;
    // An array of objects, else an empty list.
    std::vector<nlohmann::json> rows(std::string_view path, CancelToken token = {}) const;
    void upsert(std::string_view path, const nlohmann::json& rows, bool merge, CancelToken token = {}) const;
    void mutate(std::string_view method, std::string_view path, const nlohmann::json& json, CancelToken token = {}) const;
    std::vector<nlohmann::json> rpcRows(std::string_view name, const nlohmann::json& body, CancelToken token = {}) const;
    // One request of `path` with the headers above and `headers`, the body when given, and the same
    // rule for a 401; the reply whatever its status, for a caller that reads a refusal itself. The
    // reply body is read up to `maxReplyBytes`.
    HttpResponse request(std::string_view method, std::string_view path, const HttpHeaders& headers,
                         const std::optional<std::string>& body, std::size_t maxReplyBytes,
                         CancelToken token = {}) const;
    // True only for the JSON Boolean true.
    bool rpcBool(std::string_view name, const nlohmann::json& body, CancelToken token = {}) const;
    // Any JSON value; nothing for a body that does not parse.
    std::optional<nlohmann::json> rpcJSON(std::string_view name, const nlohmann::json& body, CancelToken token = {}) const;

    // The paged delta pull of `table` ("rest/v1/dictionary_entries"), ordered by "updated_at" then
    // `keyColumn`. The first page asks for rows after the watermark; each later page continues after
    // the last row read (its "updated_at", then its key), so a row rewritten during the pull is met
    // again later rather than skipped. `accept` is the row reader: a row it refuses is left out. Any
    // failed page fails the whole pull. A table without tombstones (`tombstones` false) gives every
    // row to the reader, "deleted" or not.
    RestDelta deltaPull(std::string_view table, std::string_view keyColumn, const std::optional<std::string>& watermark,
                        const std::function<bool(const nlohmann::json&)>& accept, CancelToken token = {},
                        bool tombstones = true) const;
    // The pages of that pull as they come, each given to `visit` (which may move its rows away) before
    // the next is asked for: a reader that keeps nothing of a page holds one page at a time.
    void deltaPullPages(std::string_view table, std::string_view keyColumn, const std::optional<std::string>& watermark,
                        const std::function<void(std::vector<nlohmann::json>&)>& visit, CancelToken token = {}) const;

    // The query of one page: "select=*&order=updated_at.asc,<K>.asc&limit=500&offset=<O>", then the
    // watermark filter or, after a first page, the keyset filter.
    static std::string pagePath(std::string_view table, std::string_view keyColumn,
                                const std::optional<std::string>& watermark,
                                const std::optional<std::pair<std::string, std::string>>& after, std::size_t offset);

    // The row reader of replies: a JSON array of objects, else an empty list (never fails).
    static std::vector<nlohmann::json> readRows(std::string_view body);

    // Wire dates: written in UTC with milliseconds; read with or without fractional seconds, else now.
    static std::string wireDate(Date date);
    static Date readWireDate(const nlohmann::json& value, Date now);
    // The wire date of a row's field `key`; now when absent or unreadable.
    static Date rowDate(const nlohmann::json& row, const char* key, Date now);

    // Brings the stored fingerprint map up to a pull, in place: the seeded map alone after a full
    // pull, else the known map with the seeded keys replaced.
    static void keepSeededFingerprints(std::map<std::string, std::string>& known,
                                       std::map<std::string, std::string> seeded, bool fullPull);

    // --- Fingerprint maps -------------------------------------------------------------------------

    // Row key → row fingerprint.
    using Fingerprints = std::map<std::string, std::string>;

    // --- "dictionary_entries" ------------------------------------------------------------------

    struct DictionaryDelta {
        std::vector<DictionaryEntry> entries; // live rows, in pull order
        std::vector<std::string> deletedKeys; // "entry_key" of every tombstone, in pull order
        std::optional<std::string> watermark;
    };

    // A failed push batch: the sorted keys of its first row, its row count and the request's error.
    class DictionaryPushShapeError : public std::exception {
    public:
        DictionaryPushShapeError(std::vector<std::string> signature, std::size_t rowCount, std::exception_ptr underlying);
        std::vector<std::string> signature;
        std::size_t rowCount = 0;
        std::exception_ptr underlying;
        // "dictionary push failed: shape=[a,b] rows=N status=S code=C"
        const std::string& description() const { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        std::string description_;
    };

    DictionaryDelta pullDictionaryDelta(const std::optional<std::string>& since, CancelToken token = {}) const;
    // Sends the entries whose fingerprint differs from `lastPushed`, in batches of one key set;
    // returns the map of every current entry only when every batch was written. Throws
    // DictionaryPushShapeError, or CancellationError when cancelled.
    Fingerprints pushDictionaryDelta(const UserDictionary& dictionary, const Fingerprints& lastPushed,
                                     CancelToken token = {}) const;
    // The tombstone {"entry_key", "canonical": "", "deleted": true}.
    void deleteEntry(const EntryID& id, CancelToken token = {}) const;

    static Fingerprints seededFingerprints(const std::vector<DictionaryEntry>& pulled,
                                           const std::vector<DictionaryEntry>& merged);
    static std::string rowFingerprint(const DictionaryEntry& entry);
    struct DirtyEntries {
        std::vector<DictionaryEntry> dirty;
        Fingerprints fingerprints;
    };
    static DirtyEntries dirtyEntries(const std::vector<DictionaryEntry>& entries, const Fingerprints& lastPushed);
    // The entry of a row, or nothing for a row without text "entry_key" and "canonical"; missing
    // dates read as `now`.
    static std::optional<DictionaryEntry> entry(const nlohmann::json& row, Date now);
    static nlohmann::json row(const DictionaryEntry& entry);
    static DictionaryDelta delta(const RestDelta& pulled, Date now);
    static std::string dictionaryDeltaPath(const std::optional<std::string>& since, int limit, std::size_t offset);
    // Rows grouped by their sorted key set (groups in ascending signature order, input order
    // within), each group cut into batches of at most `limit`.
    static std::vector<std::vector<nlohmann::json>> shapeBatches(const std::vector<nlohmann::json>& rows,
                                                                 std::size_t limit);

    // --- "dictation_history" -------------------------------------------------------------------

    HistoryDelta pullHistoryDelta(const std::optional<std::string>& since, CancelToken token = {}) const;
    // Throws the failed batch's request error unchanged.
    Fingerprints pushHistoryDelta(const std::vector<HistoryRecord>& records, const Fingerprints& lastPushed,
                                  CancelToken token = {}) const;
    // The tombstone {"id": lower-cased, "deleted": true}.
    void deleteHistory(std::string_view id, CancelToken token = {}) const;

    static Fingerprints seededHistoryFingerprints(const std::vector<HistoryRecord>& pulled,
                                                  const std::vector<HistoryRecord>& merged);
    static HistoryDelta historyDelta(const RestDelta& pulled, Date now);
    static std::optional<HistoryRecord> historyRecord(const nlohmann::json& row, Date now);
    static nlohmann::json historyRow(const HistoryRecord& record);
    static std::string historyRowFingerprint(const HistoryRecord& record);
    static std::string historyDeltaPath(const std::optional<std::string>& since, int limit, std::size_t offset);

    // --- "slate_notes", "slate_collections" and "slate_note_meta" ------------------------------

    SlateDelta pullSlateDelta(const std::optional<std::string>& since, CancelToken token = {}) const;
    Fingerprints pushSlateNotes(const std::vector<SlateNoteRecord>& notes, const Fingerprints& lastPushed,
                                CancelToken token = {}) const;
    void deleteSlateNote(std::string_view id, CancelToken token = {}) const;
    static Fingerprints seededSlateFingerprints(const std::vector<SlateNoteRecord>& pulled,
                                                const std::vector<SlateNoteRecord>& merged);
    SlateCollectionDelta pullSlateCollectionsDelta(const std::optional<std::string>& since, CancelToken token = {}) const;
    Fingerprints pushSlateCollections(const std::vector<SlateCollectionRecord>& collections,
                                      const Fingerprints& lastPushed, CancelToken token = {}) const;
    void deleteSlateCollection(std::string_view id, CancelToken token = {}) const;
    // Metadata rows have no tombstones: a pulled row marked deleted is read like any other.
    SlateMetaDelta pullSlateMetaDelta(const std::optional<std::string>& since, CancelToken token = {}) const;
    // Keyed by the lower-cased note id.
    Fingerprints pushSlateNoteMeta(const std::vector<SlateNoteMeta>& metas, const Fingerprints& lastPushed,
                                   CancelToken token = {}) const;

    static SlateDelta slateDelta(const RestDelta& pulled, Date now);
    static SlateCollectionDelta slateCollectionDelta(const RestDelta& pulled, Date now);
    static SlateMetaDelta slateMetaDelta(const std::vector<nlohmann::json>& rows,
                                         const std::optional<std::string>& watermark, Date now);
    static std::optional<SlateNoteRecord> slateNote(const nlohmann::json& row, Date now);
    static std::optional<SlateCollectionRecord> slateCollection(const nlohmann::json& row, Date now);
    static std::optional<SlateNoteMeta> slateMeta(const nlohmann::json& row, Date now);
    static nlohmann::json slateRow(const SlateNoteRecord& note);
    static nlohmann::json slateCollectionRow(const SlateCollectionRecord& collection);
    static nlohmann::json slateMetaRow(const SlateNoteMeta& meta);
    static std::string slateRowFingerprint(const SlateNoteRecord& note);
    static std::string slateCollectionFingerprint(const SlateCollectionRecord& collection);
    static std::string slateMetaFingerprint(const SlateNoteMeta& meta);
    static std::string slateDeltaPath(const std::optional<std::string>& since, int limit, std::size_t offset);
    static std::string slateCollectionsDeltaPath(const std::optional<std::string>& since, int limit, std::size_t offset);
    static std::string slateMetaDeltaPath(const std::optional<std::string>& since, int limit, std::size_t offset);
    // The wire date rule: with fractional seconds, else without, else `now`.
    static Date syncDate(const nlohmann::json* value, Date now);

    // --- "dictation_clips" and object storage ------------------------------------------------------

    ClipDelta pullClipsDelta(const std::optional<std::string>& since, CancelToken token = {}) const;
    // Whether the whole clip table, read page by page, holds the record's id (any case) live with
    // exactly its storage path and no tombstone of it: what a full pull would show, one page at a time.
    bool clipLiveWithStoragePath(const DictationClipRecord& record, CancelToken token = {}) const;
    // Changed records in batches of 500 (clip rows share one key set); throws the failed batch's
    // request error unchanged.
    Fingerprints pushClipsDelta(const std::vector<DictationClipRecord>& records, const Fingerprints& lastPushed,
                                CancelToken token = {}) const;
    // The tombstone {"id": lower-cased, "deleted": true}, with "storage_path" when one is given.
    void deleteClip(std::string_view id, const std::optional<std::string>& storagePath, CancelToken token = {}) const;
    // The "tombstone_dictation_clip" procedure: the bucket path to delete, lower-cased. Throws
    // ScrivetError invalidAudio when the answer is no text or an empty one.
    std::string tombstoneClipAndResolveStoragePath(std::string_view id, std::string_view fallbackStoragePath,
                                                   CancelToken token = {}) const;

    static Fingerprints seededClipFingerprints(const std::vector<DictationClipRecord>& pulled,
                                               const std::vector<DictationClipRecord>& merged);
    static ClipDelta clipsDelta(const RestDelta& pulled, Date now);
    static std::optional<DictationClipRecord> clipRecord(const nlohmann::json& row, Date now);
    static nlohmann::json clipRow(const DictationClipRecord& record);
    static std::string clipRowFingerprint(const DictationClipRecord& record);
    static std::string clipsDeltaPath(const std::optional<std::string>& since, int limit, std::size_t offset);

    // "storage/v1/object/<bucketPath>", the path not encoded. The upload sends "x-upsert: true" only
    // when `upsert`; the delete succeeds also when the object is already gone. A path that
    // isSafeStoragePath refuses throws ScrivetError invalidAudio("unsafe storage path") before the
    // token is asked and before any request is built.
    void uploadStorageObject(std::string_view bucketPath, std::string data, std::string_view contentType, bool upsert,
                             CancelToken token = {}) const;
    std::string downloadStorageObject(std::string_view bucketPath, CancelToken token = {}) const;
    void deleteStorageObject(std::string_view bucketPath, CancelToken token = {}) const;
    // Whether the path names an object and no other route once appended to the URL: not empty, no
    // empty, "." or ".." segment (percent-encoded dots included), no encoded '/' or '\', no '\',
    // '?', '#' or control character.
    static bool isSafeStoragePath(std::string_view bucketPath);

    // --- "user_settings" and "user_dictation_language" -----------------------------------------

    // Refuses (ScrivetError decoding, nothing sent) bytes that are not a JSON object or array:
    // sending an empty document would reset the settings of every other device.
    void pushSettings(std::string_view document, CancelToken token = {}) const;
    // The stored document as compact JSON, or nothing when the account has none.
    std::optional<std::string> pullSettings(CancelToken token = {}) const;
    void pushDictationLanguages(const std::vector<std::string>& languageIDs, CancelToken token = {}) const;
    std::optional<std::vector<std::string>> pullDictationLanguages(CancelToken token = {}) const;

    // --- Usage, profile and remembered facts ----------------------------------------------------

    // A remembered fact of "user_facts".
    struct UserFact {
        struct Evidence {
            std::string src; // "user-edit" for the user's own, "legacy" for evidence an edit drops
            std::optional<std::string> quote;
            std::optional<std::string> at;
            bool operator==(const Evidence&) const = default;
        };
        std::string id;
        std::string category = "other";
        std::string fact;
        std::string status = "proposed"; // "proposed", "active", "pinned", "rejected"
        std::int64_t confidence = 1;
        std::vector<Evidence> evidence;
        bool operator==(const UserFact&) const = default;
    };

    // Newest day first. Fails (ScrivetError decoding) when the reply is not a JSON array, so that a
    // malformed reply never reads as "no usage"; an empty array is no usage.
    std::vector<UsageDay> fetchUsageStats(int limit, CancelToken token = {}) const;
    std::optional<UserProfile> fetchUserProfile(CancelToken token = {}) const;
    void updateDisplayName(std::string_view name, CancelToken token = {}) const;
    void updateProfileText(std::string_view text, CancelToken token = {}) const;
    std::vector<UserFact> fetchUserFacts(CancelToken token = {}) const;
    // Pins the fact, resets its category, drops "legacy" evidence and adds "user-edit" once.
    void updateUserFact(std::string_view id, std::string_view fact, const std::vector<UserFact::Evidence>& existingEvidence,
                        CancelToken token = {}) const;
    void setUserFactStatus(std::string_view id, std::string_view status, CancelToken token = {}) const;
    void insertUserFact(std::string_view fact, std::string_view category, CancelToken token = {}) const;
    void rebuildOwnProfile(CancelToken token = {}) const;
    void requestProfileAudit(CancelToken token = {}) const;

    static std::optional<UsageDay> usageDay(const nlohmann::json& row);
    static std::optional<UserFact> userFact(const nlohmann::json& row);

    // --- Insights, vocabulary, reviews and dictionary fixes -------------------------------------

    InsightSet fetchInsights(CancelToken token = {}) const;
    bool ensureInsightsRefresh(CancelToken token = {}) const;
    bool requestInsightsRebuild(CancelToken token = {}) const;
    bool dismissTighten(std::string_view id, CancelToken token = {}) const;
    bool dismissInsight(std::string_view insightId, CancelToken token = {}) const;
    bool commitVocab(std::string_view word, const std::optional<std::string>& replaces, std::string_view insightId,
                     CancelToken token = {}) const;
    std::optional<VocabProgress::Reward> commitCut(std::string_view insightId, std::string_view filler,
                                                   CancelToken token = {}) const;
    std::optional<VocabProgress::Reward> commitVocabPicks(std::string_view insightId, const std::vector<std::string>& words,
                                                          CancelToken token = {}) const;
    bool retireVocab(std::string_view word, std::string_view kind, CancelToken token = {}) const;
    std::vector<VocabItem> fetchVocabulary(CancelToken token = {}) const;
    VocabProgress fetchVocabProgress(CancelToken token = {}) const;
    std::vector<ReviewItem> fetchDueReviews(CancelToken token = {}) const;
    bool markReviewed(std::string_view word, std::string_view kind, CancelToken token = {}) const;
    std::vector<DictionaryFixSuggestion> pendingFixSuggestions(CancelToken token = {}) const;
    // The reply's status word ("accepted", "deleted", "stale"); ScrivetError decoding when the reply
    // is not a JSON text.
    std::string answerFixSuggestion(std::string_view id, DictionaryFixAnswer answer, CancelToken token = {}) const;

    struct RpcCall {
        std::string name;
        nlohmann::json body() const;
        std::string id;
        std::optional<bool> accept; // absent for "dictionary_fix_delete"
    };
    static RpcCall fixAnswerCall(std::string_view id, DictionaryFixAnswer answer);

    // The whole-number rule of the coaching rows: whole numbers unchanged, other numbers truncated
    // toward zero; a number beyond the 64-bit range, and anything else, 0.
    static std::int64_t integerValue(const nlohmann::json* value);
    // A JSON integer (written without fraction or exponent) from `lowest` to `highest`, compared
    // before any conversion; nothing for another value, one out of that range included. The reader
    // of every count of the table codecs.
    static std::optional<std::int64_t> checkedInteger(const nlohmann::json* value, std::int64_t lowest,
                                                      std::int64_t highest);
    static InsightSet insightSet(const nlohmann::json& row);
    static std::optional<TightenItem> tighten(const nlohmann::json& object);
    static std::optional<InsightCluster> cluster(const nlohmann::json& object);
    static std::optional<InsightExample> example(const nlohmann::json& value);
    static std::optional<VocabItem> vocabItem(const nlohmann::json& row);
    static VocabProgress vocabProgress(const nlohmann::json& object);
    static std::optional<VocabProgress::Reward> reward(const nlohmann::json& value);
    static std::optional<ReviewItem> reviewItem(const nlohmann::json& object);
    static std::optional<DictionaryFixSuggestion> fixSuggestion(const nlohmann::json& row);

private:
    // Each batch in turn; the first failure ends the push.
    void upsertShapeBatches(const std::vector<nlohmann::json>& rows, CancelToken token) const;
    Date now() const;

    HttpRequest prepared(std::string_view method, std::string url, const CancelToken& token) const;
    std::string send(HttpRequest request, const CancelToken& token) const;
    // The exchange of a prepared request; after a 401, once more with the token that replaces the
    // refused one, when there is one.
    HttpResponse exchange(HttpRequest request, const CancelToken& token) const;
    std::string rpcURL(std::string_view name) const;
    // The object's URL; throws unless isSafeStoragePath.
    std::string storageObjectURL(std::string_view bucketPath) const;

    SupabaseConfig config_;
    std::shared_ptr<TokenProvider> tokens_;
    std::shared_ptr<HttpClient> session_;
    Clock& clock_;
};

// A 64-bit FNV-1a hash over field texts, each closed by the byte 0x1F, written in lower-case
// hexadecimal without leading zeros.
class RowFingerprint {
public:
    RowFingerprint& mix(std::string_view field);
    RowFingerprint& mixBool(bool field) { return mix(std::string_view(field ? "1" : "0")); }
    RowFingerprint& mixInteger(std::int64_t field) { return mix(std::to_string(field)); }
    RowFingerprint& mixNumber(double field);
    RowFingerprint& mixDate(Date field);
    std::uint64_t state() const { return state_; }
    std::string hex() const;

    // The shortest round-trip text of a double in Python's repr form: "1.0", "0.35", "1e-05",
    // "1.2345678901234568e+17", "inf", "nan".
    static std::string numberText(double value);
    // Seconds since 1970 as numberText.
    static std::string dateText(Date date);

private:
    std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

} // namespace scrivet
