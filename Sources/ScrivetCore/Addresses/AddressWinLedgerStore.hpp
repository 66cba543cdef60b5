#pragma once
// The takes in which the user ended up with a spoken e-mail address written out, remembered until a
// second, different take confirms the address (then learning enrols it). At most 16 addresses, each
// with at most 2 take events, kept in "address-wins.json" by one store per local store.

#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace scrivet {

class AddressWinLedger {
public:
    struct Record {
        std::string address; // as last recorded, letter case kept
        std::vector<std::string> events;
        Date updatedAt{};

        Record() = default;
        // Keeps the first `requiredEvents` events.
        Record(std::string address, std::vector<std::string> events, Date updatedAt);
        bool operator==(const Record&) const = default;
    };

    static constexpr std::size_t requiredEvents = 2;
    static constexpr std::size_t maxAddresses = 16;
    static AddressWinLedger empty() { return {}; }

    AddressWinLedger() = default;
    // Keeps the last `maxAddresses` records (the most recently updated).
    explicit AddressWinLedger(std::vector<Record> records);

    // Least recently updated first.
    const std::vector<Record>& records() const { return records_; }

    // "addr:" followed by the take identifier.
    static std::string eventID(std::string_view takeID);

    // The events of the first record of `address` (ignoring case); empty when there is none.
    std::vector<std::string> events(std::string_view address) const;

    // Records one win of `address` in the take `eventID` and returns the address's events
    // afterwards (0 to 2). The record moves to the most recent end with `updatedAt` = now, in the
    // letter case given; the oldest records beyond `maxAddresses` are dropped. An empty address or
    // event changes nothing and returns an empty list.
    std::vector<std::string> record(std::string_view address, std::string_view eventID, Date now);

    // Removes every record of `address` (ignoring case); true when a record went.
    bool forget(std::string_view address);

    bool operator==(const AddressWinLedger&) const = default;

private:
    std::vector<Record> records_;
};

// The file form: {"records": [{"address", "events", "updatedAt"}]}, dates in ISO 8601 with whole
// seconds. Reading accepts fractional seconds and offsets, and throws ScrivetError decoding for a
// missing or mistyped key, a bad date, a record with 3 or more events or 17 or more records.
void to_json(Json& j, const AddressWinLedger::Record& record);
void from_json(const Json& j, AddressWinLedger::Record& record);
void to_json(Json& j, const AddressWinLedger& ledger);
void from_json(const Json& j, AddressWinLedger& ledger);

// The ledger of one local store and its file. A change is computed from the current ledger and stored
// only if nothing else changed the ledger meanwhile (else it is computed again), so changes that
// overlap never lose one another. A write that fails is logged and retried at the next commit; a file
// that cannot be read is moved aside, never overwritten.
//
// Thread safety: every member may be called from any thread. The ledger sits behind a state mutex
// that is never held while a change runs or while the file is written; writes (and the wipe's delete)
// are serialised by a second mutex, and each writes the latest ledger, so the file never goes back to
// an older one.
class AddressWinLedgerStore {
public:
    static constexpr std::string_view filename = "address-wins.json";
    // A larger file is not read: it is moved aside like any other that cannot be read.
    static constexpr std::size_t maxFileBytes = 4 * 1024 * 1024;

    // Loads the ledger at `url` (the file itself). A missing file gives an empty ledger; an unreadable
    // or invalid one is logged and moved aside, and the ledger starts empty. What is not a regular
    // file (a FIFO, a link to a device) is refused unread and moved aside the same way (a link is
    // renamed, never its target). Temporary files that a write which died left beside the file are
    // removed first.
    explicit AddressWinLedgerStore(std::filesystem::path url);
    AddressWinLedgerStore(const AddressWinLedgerStore&) = delete;
    AddressWinLedgerStore& operator=(const AddressWinLedgerStore&) = delete;

    const std::filesystem::path& url() const { return url_; }

    // A copy of the current ledger.
    AddressWinLedger snapshot() const;

    // Replaces the ledger with `ledger` and writes the file; nothing happens when it equals the
    // current one and the file is up to date. Changes computed from the current ledger belong in
    // update(), which cannot lose a concurrent change.
    void commit(const AddressWinLedger& ledger);

    // Runs `change` on a copy of the current ledger, stores and writes the result, and returns what
    // `change` returns. When the ledger changed while `change` ran, `change` runs again on the new
    // ledger: it must do nothing but change the ledger it is given. When it throws, nothing is stored.
    template <class Change>
    auto update(Change&& change) -> std::invoke_result_t<Change&, AddressWinLedger&> {
        for (;;) {
            auto [changed, version] = current();
            if constexpr (std::is_void_v<std::invoke_result_t<Change&, AddressWinLedger&>>) {
                change(changed);
                if (!storeIfUnchangedSince(std::move(changed), version)) continue;
                persist();
                return;
            } else {
                auto result = change(changed);
                if (!storeIfUnchangedSince(std::move(changed), version)) continue;
                persist();
                return result;
            }
        }
    }

    // Empties the ledger and deletes the file (no file is no error).
    void wipe();

private:
    std::pair<AddressWinLedger, std::uint64_t> current() const;
    // Stores `ledger` unless the ledger changed after `version`; false when it did.
    bool storeIfUnchangedSince(AddressWinLedger ledger, std::optional<std::uint64_t> version);
    // Writes the latest ledger when the file lags behind it.
    void persist();

    std::filesystem::path url_;
    mutable std::mutex lock_; // guards the fields below; never held across a change or file work
    AddressWinLedger value_;
    std::uint64_t version_ = 0;     // counts the changes of value_
    std::uint64_t fileVersion_ = 0; // the version the file holds
    bool unreadableAtURL_ = false;  // an unreadable file could not be moved aside and must not be overwritten
    std::mutex fileLock_;           // serialises writes and deletes of the file
};

} // namespace scrivet
