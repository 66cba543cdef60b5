/*
 * Keeps the ledger of address wins in memory and mirrors it to a JSON file. A change is made on a
 * copy taken with its version, stored only if that version is still current, and then written by
 * persist(). Two counters drive the writing: version_ moves with the ledger, fileVersion_ follows
 * after a successful write or delete, and a difference between them means the file is behind.
 * Where both mutexes are needed, fileLock_ is taken before lock_, and lock_ is released before
 * file work starts.
 */
#include "ScrivetCore/Addresses/AddressWinLedgerStore.hpp"

#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"
#include "ScrivetCore/Dictionary/DictionaryJson.hpp"
#include "ScrivetCore/Dictionary/DictionaryLog.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <exception>
#include <system_error>

namespace scrivet {

namespace {

bool sameAddress(const AddressWinLedger::Record& record, std::string_view address) {
    return DictionaryText::equalIgnoringCase(record.address, address);
}

} // namespace

// --- Ledger ------------------------------------------------------------------------------------------

AddressWinLedger::Record::Record(std::string address_, std::vector<std::string> events_, Date updatedAt_)
    : address(std::move(address_)), events(std::move(events_)), updatedAt(updatedAt_) {
    if (events.size() > requiredEvents) events.resize(requiredEvents);
}

// Records run from oldest to newest, so the surplus is cut from the front.
AddressWinLedger::AddressWinLedger(std::vector<Record> records) : records_(std::move(records)) {
    if (records_.size() > maxAddresses)
        records_.erase(records_.begin(), records_.end() - static_cast<std::ptrdiff_t>(maxAddresses));
}

std::string AddressWinLedger::eventID(std::string_view takeID) { return "addr:" + std::string(takeID); }

std::vector<std::string> AddressWinLedger::events(std::string_view address) const {
    const auto it = std::ranges::find_if(records_, [&](const Record& r) { return sameAddress(r, address); });
    return it == records_.end() ? std::vector<std::string>{} : it->events;
}

// Takes the old events out, adds the new one and appends a fresh record, which keeps the list
// ordered by last update. The address must not point into this ledger's own records, because they
// are erased before it is copied.
std::vector<std::string> AddressWinLedger::record(std::string_view address, std::string_view eventID, Date now) {
    if (Text::lowercased(address).empty() || eventID.empty()) return {};
    auto events = this->events(address);
    // The same take counts once: recording "addr:1" twice leaves one event, though the record
    // still moves to the end with a new date.
    if (std::ranges::find(events, eventID) == events.end()) events.emplace_back(eventID);
    // A third event is cut off again, so the first two takes remain the recorded ones.
    if (events.size() > requiredEvents) events.resize(requiredEvents);
    std::erase_if(records_, [&](const Record& r) { return sameAddress(r, address); });
    records_.emplace_back(std::string(address), events, now);
    while (records_.size() > maxAddresses) records_.erase(records_.begin());
    return events;
}

bool AddressWinLedger::forget(std::string_view address) {
    return std::erase_if(records_, [&](const Record& r) { return sameAddress(r, address); }) > 0;
}

void to_json(Json& j, const AddressWinLedger::Record& record) {
    j = Json{{"address", record.address}, {"events", record.events}, {"updatedAt", Iso8601::format(record.updatedAt)}};
}

void from_json(const Json& j, AddressWinLedger::Record& record) {
    JsonField::requireObject(j, "address win record");
    auto address = JsonField::string(j, "address");
    auto events = DictionaryJson::stringArray(j, "events");
    // Checked before the record is built, because its constructor would silently shorten the list
    // instead of rejecting the file.
    if (events.size() > AddressWinLedger::requiredEvents)
        throw ScrivetError::decoding("key \"events\": address win events exceed the two-item bound");
    record = AddressWinLedger::Record(std::move(address), std::move(events), JsonField::date(j, "updatedAt"));
}

void to_json(Json& j, const AddressWinLedger& ledger) { j = Json{{"records", ledger.records()}}; }

void from_json(const Json& j, AddressWinLedger& ledger) {
    JsonField::requireObject(j, "address win ledger");
    const Json& array = DictionaryJson::array(j, "records");
    // The ledger's constructor would likewise drop the oldest records without an error.
    if (array.size() > AddressWinLedger::maxAddresses)
        throw ScrivetError::decoding("key \"records\": address win ledger exceeds its address bound");
    std::vector<AddressWinLedger::Record> records;
    records.reserve(array.size());
    // The index goes into the error context, so a bad third record is reported under "records[2]".
    for (std::size_t i = 0; i < array.size(); ++i)
        records.push_back(DictionaryJson::withContext("records[" + std::to_string(i) + "]", [&] {
            return array[i].get<AddressWinLedger::Record>();
        }));
    ledger = AddressWinLedger(std::move(records));
}

// --- Store -------------------------------------------------------------------------------------------

AddressWinLedgerStore::AddressWinLedgerStore(std::filesystem::path url) : url_(std::move(url)) {
    // One store owns the file and writes only after this: a temporary beside it is a dead write's.
    if (const auto stale = AtomicFile::removeStaleTemporaries(url_))
        dictionaryLog().notice("address win ledger stale temporaries removed " + Log::kv("path", url_.string()) + " " +
                               Log::kv("count", static_cast<std::int64_t>(stale)));
    std::string failure;
    try {
        const auto bytes = AtomicFile::read(url_, maxFileBytes);
        // A missing file is a normal first start: the ledger stays empty and nothing is logged.
        if (!bytes) return;
        value_ = parseJson(*bytes).get<AddressWinLedger>();
        return;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // Both version counters are still 0 here, so no file is written until the ledger first
    // changes.
    value_ = AddressWinLedger::empty();
    try {
        const auto aside = AtomicFile::moveAside(url_);
        dictionaryLog().error("address win ledger unreadable, moved aside " + Log::kv("path", url_.string()) + " " +
                              Log::kv("aside", aside.string()) + " " + Log::kv("reason", failure));
    } catch (const std::exception& error) {
        // Makes persist() try the move again before it writes anything to this path.
        unreadableAtURL_ = true;
        dictionaryLog().error("address win ledger unreadable and not moved aside " + Log::kv("path", url_.string()) +
                              " " + Log::kv("reason", failure) + " " + Log::kv("error", error.what()));
    }
}

AddressWinLedger AddressWinLedgerStore::snapshot() const {
    std::lock_guard guard(lock_);
    return value_;
}

std::pair<AddressWinLedger, std::uint64_t> AddressWinLedgerStore::current() const {
    std::lock_guard guard(lock_);
    return {value_, version_};
}

void AddressWinLedgerStore::commit(const AddressWinLedger& ledger) {
    // Without a version the ledger is replaced unconditionally. persist() runs even when the
    // ledger is equal, which is how an earlier failed write gets its retry.
    storeIfUnchangedSince(ledger, std::nullopt);
    persist();
}

bool AddressWinLedgerStore::storeIfUnchangedSince(AddressWinLedger ledger, std::optional<std::uint64_t> version) {
    std::lock_guard guard(lock_);
    // A change computed from an older ledger is refused here, and update() then runs it again on
    // the current one.
    if (version && *version != version_) return false;
    // An equal ledger keeps its version, so a change without effect causes no write.
    if (!(ledger == value_)) {
        value_ = std::move(ledger);
        ++version_;
    }
    return true;
}

void AddressWinLedgerStore::persist() {
    std::lock_guard fileGuard(fileLock_);
    AddressWinLedger ledger;
    std::uint64_t version = 0;
    bool moveAsideFirst = false;
    {
        std::lock_guard guard(lock_);
        // Another thread may have written this version while this one waited for fileLock_.
        if (fileVersion_ == version_) return;
        // The copy and its version are taken together, so the slow write below can run without
        // blocking readers.
        ledger = value_;
        version = version_;
        moveAsideFirst = unreadableAtURL_;
    }
    try {
        if (moveAsideFirst) {
            // If this throws, the write below is skipped and the flag stays set, so the unreadable
            // file is left as it was.
            AtomicFile::moveAside(url_);
            std::lock_guard guard(lock_);
            unreadableAtURL_ = false;
        }
        const auto bytes = dumpJson(Json(ledger));
        std::error_code ignored;
        if (url_.has_parent_path()) std::filesystem::create_directories(url_.parent_path(), ignored);
        AtomicFile::write(url_, bytes);
        std::lock_guard guard(lock_);
        // Records the version that was copied, not the current one. If version 5 was written while
        // the ledger moved on to 6, the file still counts as behind and the next persist() writes
        // again.
        fileVersion_ = version;
    } catch (const std::exception& error) {
        dictionaryLog().error("address win ledger not written, retried at the next commit " +
                              Log::kv("path", url_.string()) + " " + Log::kv("error", error.what()));
    }
}

// Holds fileLock_ from the reset to the delete, so no persist() can write in between. A change
// stored meanwhile waits for the lock and then creates the file anew.
void AddressWinLedgerStore::wipe() {
    std::lock_guard fileGuard(fileLock_);
    std::uint64_t version = 0;
    {
        std::lock_guard guard(lock_);
        value_ = AddressWinLedger::empty();
        // Raised even if the ledger was already empty, so an update() that started before the wipe
        // has to run again and cannot bring old records back.
        version = ++version_;
    }
    std::error_code error;
    std::filesystem::remove(url_, error);
    if (error) {
        // The old file would come back at the next start: the file lags behind, so the next commit
        // writes the empty ledger.
        dictionaryLog().error("address win ledger not deleted " + Log::kv("path", url_.string()) + " " +
                              Log::kv("error", error.message()));
        return;
    }
    std::lock_guard guard(lock_);
    fileVersion_ = version;
    unreadableAtURL_ = false;
}

} // namespace scrivet
