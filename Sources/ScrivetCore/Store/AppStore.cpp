/*
 * Fills the store from its JSON files when it is built and writes the settings back. The load
 * order matters: statistics come after history because they can be rebuilt from its rows, and the
 * trims and the audio clean-up come last because they need the final list of rows. Read errors and
 * reported decoding errors are logged and loading goes on with what is in memory. The count of
 * skipped history rows links the steps: above zero, it keeps the audio clean-up from running.
 */
#include "ScrivetCore/Store/AppStore.hpp"

#include "ScrivetCore/Account/OriginDevice.hpp"
#include "ScrivetCore/Addresses/AddressWinLedgerStore.hpp"
#include "ScrivetCore/Dictionary/UserDictionaryFile.hpp"
#include "ScrivetCore/Model/DictationLanguages.hpp"
#include "ScrivetCore/Store/HistoryEviction.hpp"
#include "ScrivetCore/Store/SonioxContextSuppressionUpkeep.hpp"
#include "ScrivetCore/Store/StoreFiles.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/SupportDir.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

namespace scrivet {
namespace {

const Log& storeLog() {
    static const Log log("store", "files");
    return log;
}

// Turns a read error into a logged empty result, so the loaders need only one check for having no
// bytes.
std::optional<std::string> readFile(const std::filesystem::path& file) {
    try {
        return AtomicFile::read(file);
    } catch (const std::exception& error) {
        storeLog().error("read failed " + Log::kv("file", file.filename().string()) + " " + Log::kv("error", error.what()));
        return std::nullopt;
    }
}

} // namespace

// The paths, the archive and the address ledger are all built from base_, so base_ must stay
// declared before them in the class: members are initialized in declaration order, not in the
// order of this list.
AppStore::AppStore(Options options, Clock& clock, MainQueue& mainQueue, NotificationCenter& notifications,
                   Calendar calendar)
    : clock_(clock),
      mainQueue_(mainQueue),
      notifications_(notifications),
      calendar_(calendar),
      base_(options.baseURL ? *options.baseURL : SupportDir::url()),
      dictionaryDeleteLedgerURL_(base_ / "dictionary-delete-intents.json"),
      dictURL_(base_ / StoreFiles::dictionaryFile),
      historyURL_(base_ / StoreFiles::historyFile),
      settingsURL_(base_ / StoreFiles::settingsFile),
      statsURL_(base_ / StoreFiles::statsFile),
      audio_(base_),
      historyWriter_(options.historyWriter ? std::move(options.historyWriter) : Writer(StoreFiles::writeAtomically)),
      statsWriter_(options.statsWriter ? std::move(options.statsWriter) : Writer(StoreFiles::writeAtomically)),
      sonioxContextSuppression_(std::move(options.sonioxContextSuppression)),
      addressWinLedger_(std::make_unique<AddressWinLedgerStore>(base_ / AddressWinLedgerStore::filename)) {
    // Loading uses the clock, the calendar and the writers, so it can only run once every member
    // is set.
    load();
}

// Defined here because the header only forward-declares AddressWinLedgerStore, and destroying the
// unique_ptr needs the complete type.
AppStore::~AppStore() = default;

std::string_view AppStore::originPlatform() { return OriginDevice::platformCurrent; }

const std::string& AppStore::originDeviceName() {
    static const std::string name = [] {
        // Zero-filled and offered one byte short, so the name ends in a zero byte even if the
        // system cuts it off. A failed lookup gives an empty name, which is then kept for the life
        // of the process.
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return std::string();
        return OriginDevice::normalizedName(std::string(host));
    }();
    return name;
}

// Keeps a copy of a damaged file beside the original, which stays in place. The time stamp goes
// after the whole file name, extension included, with its colons turned into hyphens because not
// every file system accepts them.
void AppStore::copyAside(const std::filesystem::path& file) const {
    std::string stamp = Iso8601::format(clock_.now());
    for (auto& c : stamp)
        if (c == ':') c = '-';
    auto target = file;
    target += ".corrupt-" + stamp;
    // A second copy with the same stamp gets "-2", the next "-3", so an earlier copy is not
    // overwritten.
    for (int n = 2; std::filesystem::exists(target); ++n) {
        target = file;
        target += ".corrupt-" + stamp + "-" + std::to_string(n);
    }
    std::error_code error;
    std::filesystem::copy_file(file, target, error);
    if (error)
        storeLog().error("copy aside failed " + Log::kv("file", file.filename().string()) + " " +
                         Log::kv("error", error.message()));
    else
        storeLog().notice("damaged file copied aside " + Log::kv("copy", target.filename().string()));
}

void AppStore::load() {
    // The dictionary file moves an undecodable file aside by itself.
    try {
        dictionary.set(UserDictionaryFile(base_).load().dictionary);
    } catch (const std::exception& error) {
        storeLog().error("dictionary load failed " + Log::kv("error", error.what()));
    }
    loadHistory();
    loadSettings();
    loadStats();

    // The trims work on a copy and return the audio names they released; the list is published and
    // written again only if there are such names.
    auto rows = history.value();
    const auto audioNames = HistoryEviction::trimAudioCache(rows);
    const auto rowNames = trimHistoryRows(rows);
    if (!audioNames.empty() || !rowNames.empty()) {
        history.set(rows);
        try {
            // Written before the audio is deleted: if the process ends between the two steps,
            // recordings are left over rather than saved rows naming deleted ones.
            persistHistoryDurably(history.value());
        } catch (const std::exception& error) {
            storeLog().error("history write failed " + Log::kv("error", error.what()));
        }
        deleteAudio(audioNames);
        deleteAudio(rowNames);
    }
    // A history that lost rows to damage may still name recordings that are on disk: leave them.
    if (skippedHistoryRows_ > 0) return;
    // The names still in use after the trims; reconciling keeps these recordings.
    std::set<std::string> wavs, m4as;
    for (const auto& row : history.value()) {
        if (row.wavRelPath) wavs.insert(*row.wavRelPath);
        if (row.m4aRelPath) m4as.insert(*row.m4aRelPath);
    }
    audio_.reconcile(wavs);
    reconcileM4ACache(audio_, m4as);
}

void AppStore::loadHistory() {
    const auto bytes = readFile(historyURL_);
    if (!bytes) return;
    try {
        auto rows = decodeHistoryRows(*bytes);
        // Rows that decode are kept even when others are damaged. The count is remembered because
        // load() must not clean up audio that a lost row may name.
        skippedHistoryRows_ = rows.skipped;
        history.set(std::move(rows.items));
    } catch (const ScrivetError& error) {
        storeLog().error("history undecodable " + Log::kv("error", error.text()));
        skippedHistoryRows_ = 1; // the whole file: nothing it names may be deleted
    }
    // Copied now because the next history write, possibly the one after the trims in load(),
    // replaces the file without the skipped rows.
    if (skippedHistoryRows_ > 0) copyAside(historyURL_);
}

void AppStore::loadSettings() {
    const auto bytes = readFile(settingsURL_);
    if (!bytes) return;
    try {
        settings.set(parseJson(*bytes).get<Settings>());
    } catch (const ScrivetError& error) {
        storeLog().error("settings undecodable " + Log::kv("error", error.text()));
        // The settings in memory are unchanged at this point, and the next save would overwrite
        // the undecodable file.
        copyAside(settingsURL_);
    }
}

// Uses the statistics file when it decodes, else rebuilds the figures from history. It runs before
// load() trims the history, so rows about to be dropped still go into the rebuild.
void AppStore::loadStats() {
    const double now = std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
    const double cutoff = now - durableTakeMemorySeconds;
    std::optional<DictationStats> loaded;
    if (const auto bytes = readFile(statsURL_)) {
        try {
            loaded = parseJson(*bytes).get<DictationStats>();
        } catch (const ScrivetError& error) {
            storeLog().error("statistics undecodable " + Log::kv("error", error.text()));
        }
    }
    if (loaded) {
        // Forgets takes recorded more than 32 days ago (32 x 86,400 = 2,764,800 seconds); one
        // exactly at the cutoff stays. The file is rewritten only if something was dropped.
        const auto dropped = std::erase_if(loaded->durableTakeCounts, [&](const auto& entry) { return entry.second < cutoff; });
        stats.set(*loaded);
        if (dropped > 0) saveLoadedStats("forgotten durable takes");
        return;
    }
    // With no rows to rebuild from, the statistics keep their initial value and no file is
    // written.
    if (history.value().empty()) return;
    std::vector<StatsMath::BackfillRow> rows;
    rows.reserve(history.value().size());
    for (const auto& row : history.value()) rows.push_back({row.cleaned, row.duration, row.date});
    auto rebuilt = StatsMath::backfill(rows, calendar_);
    for (const auto& row : history.value())
        if (row.durabilityState == HistoryItem::DurabilityState::completed && row.durabilityTakeID)
            rebuilt.durableTakeCounts[Text::lowercased(*row.durabilityTakeID)] = now;
    stats.set(std::move(rebuilt));
    saveLoadedStats("rebuilt from history");
}

void AppStore::saveLoadedStats(std::string_view why) {
    // The statistics in memory stand; the file is written again with the next change.
    try {
        persistStatsDurably(stats.value());
    } catch (const std::exception& error) {
        storeLog().error("statistics write failed " + Log::kv("after", why) + " " + Log::kv("error", error.what()));
    }
}

// Writes without a notice, so applyDictationLanguageIds can store a pulled selection quietly while
// saveSettings adds the notice.
void AppStore::writeSettingsFile() {
    try {
        StoreFiles::writeAtomically(StoreFiles::encode(settings.value()), settingsURL_);
    } catch (const std::exception& error) {
        storeLog().error("settings write failed " + Log::kv("error", error.what()));
    }
}

void AppStore::saveSettings() {
    writeSettingsFile();
    notifications_.post(AppNotification::scrivetSettingsChanged);
}

void AppStore::applyDictationLanguageIds(const std::vector<std::string>& ids) {
    // An empty list leaves the present selection alone instead of clearing it.
    if (ids.empty()) return;
    auto cleaned = DictationLanguages::sanitize(ids);
    // Compares the sanitized ids, so a list that differs only in what sanitizing changes causes no
    // write.
    if (cleaned == settings.value().dictationLanguageIds) return;
    auto next = settings.value();
    next.dictationLanguageIds = std::move(cleaned);
    settings.set(std::move(next));
    writeSettingsFile();
}

} // namespace scrivet
