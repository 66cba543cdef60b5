/*
 * Keeps a list of clip storage receipts in memory and in two slot files that are written in turn.
 * Each change runs through commitIfChangedLocked(), which edits a copy, puts it in canonical
 * order, raises the generation, makes the slot durable and only then replaces the snapshot in
 * memory. Queries answer from that snapshot under the same lock and do not touch the disk. On
 * opening, the decodable slot with the higher generation wins, so a damaged newer slot falls back
 * to the one before it.
 */
#include "ScrivetMac/Durability/MacClipStorageReceiptStore.hpp"

#include "ScrivetCore/Durability/DurableFs.hpp"
#include "ScrivetCore/Store/ClipStorage.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <map>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace scrivet {

namespace {

// Dates a slot may carry: the clock's nanoseconds reach about ±292 years around 1970.
constexpr double receiptDateLimitMilliseconds = 9e12;
// Values a slot may hold before it is parsed (five per receipt): bounds the parsed form's memory.
constexpr std::size_t receiptSlotValueLimit = 262'144;

// Whole milliseconds and their fraction apart: scaling the whole count to nanoseconds in a double
// would round a present-day date by hundreds of nanoseconds.
double receiptMilliseconds(Date date) {
    // Rounding down keeps the rest at 0 or above, also before 1970: half a millisecond before the
    // epoch gives whole -1 and rest 500,000 ns, which add up to -0.5.
    const auto whole = std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch());
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch() - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(rest.count()) / 1e6;
}

std::optional<Date> receiptDate(double milliseconds) {
    // Must come before the cast below: converting NaN or a number outside the 64-bit range to an
    // integer is undefined.
    if (!std::isfinite(milliseconds) || std::fabs(milliseconds) > receiptDateLimitMilliseconds) return std::nullopt;
    const double whole = std::floor(milliseconds);
    // The inverse of receiptMilliseconds(): 1.5 becomes 1 ms plus 500,000 ns. A fraction that
    // rounds up to 1,000,000 ns simply carries into the next millisecond.
    const auto nanoseconds = std::chrono::milliseconds(static_cast<std::int64_t>(whole)) +
                             std::chrono::nanoseconds(std::llround((milliseconds - whole) * 1e6));
    return Date(std::chrono::duration_cast<Date::duration>(nanoseconds));
}

bool sameTriple(const MacClipStorageReceipt& receipt, const std::string& ownerID, const std::string& clipID,
                std::string_view storagePath) {
    // An exact comparison, so the owner and clip must already be lower-cased. ownedTriple() does
    // that for the arguments and canonical() for the stored receipts; the path keeps its case on
    // both sides.
    return receipt.ownerID == ownerID && receipt.clipID == clipID && receipt.storagePath == storagePath;
}

// One segment of an object path: an identifier such as "../x" would make a path like
// "clips/<owner>/../x.m4a" pass the ownership test yet name an object outside the owner's folder.
bool isPathSegment(std::string_view identifier) {
    return !identifier.empty() && identifier != "." && identifier != ".." &&
           identifier.find('/') == std::string_view::npos;
}

// Whether the path is the lower-cased owner's object of the lower-cased clip.
bool isReceiptPath(std::string_view storagePath, const std::string& owner, const std::string& clip) {
    return isPathSegment(owner) && isPathSegment(clip) && ClipStorage::isOwnedPath(storagePath, owner, clip);
}

// The lower-cased owner and clip of a call whose path belongs to them; throws invalidOwnedPath else.
std::pair<std::string, std::string> ownedTriple(std::string_view ownerID, std::string_view clipID,
                                                std::string_view storagePath) {
    auto owner = Text::lowercased(ownerID);
    auto clip = Text::lowercased(clipID);
    // Checked before any caller edits the snapshot, so a foreign path throws without changing
    // memory or disk.
    if (!isReceiptPath(storagePath, owner, clip)) throw ClipStorage::ClipError::invalidOwnedPath();
    return {std::move(owner), std::move(clip)};
}

std::optional<std::string> slotString(const Json& object, const char* key) {
    const auto found = object.find(key);
    // The type is tested first because get() throws for a value that is not a string.
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<MacClipStorageReceipt> slotReceipt(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    auto ownerID = slotString(object, "ownerID");
    auto clipID = slotString(object, "clipID");
    auto storagePath = slotString(object, "storagePath");
    const auto retainUntil = object.find("retainUntil");
    // Whole and fractional numbers both pass, as the encoder writes the deadline as a
    // floating-point number of milliseconds.
    if (!ownerID || !clipID || !storagePath || retainUntil == object.end() || !retainUntil->is_number())
        return std::nullopt;
    const auto date = receiptDate(retainUntil->get<double>());
    if (!date) return std::nullopt;
    return MacClipStorageReceipt{std::move(*ownerID), std::move(*clipID), std::move(*storagePath), *date};
}

} // namespace

std::size_t MacClipStorageReceiptHash::operator()(const MacClipStorageReceipt& receipt) const {
    std::size_t seed = 0;
    // Each step folds the running seed back in, so the result depends on which field holds a
    // value: exchanging owner and clip generally gives another hash.
    const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(std::hash<std::string>{}(receipt.ownerID));
    mix(std::hash<std::string>{}(receipt.clipID));
    mix(std::hash<std::string>{}(receipt.storagePath));
    mix(std::hash<Date::rep>{}(receipt.retainUntil.time_since_epoch().count()));
    return seed;
}

// With no receipts at generation 3 and schema 1 the result is
// {"schemaVersion":1,"generation":3,"receipts":[]}. The strings go through the JSON library for
// their quotes and escapes; it throws on invalid UTF-8, which ends a commit before any file is
// touched.
std::string MacClipStorageReceiptStore::encodeSlot(const Snapshot& snapshot) {
    // Written by hand: the keys keep their documented order rather than the JSON library's sorted one.
    std::string out = "{\"schemaVersion\":" + std::to_string(snapshot.schemaVersion) +
                      ",\"generation\":" + std::to_string(snapshot.generation) + ",\"receipts\":[";
    bool first = true;
    for (const auto& receipt : snapshot.receipts) {
        if (!first) out += ',';
        first = false;
        const double milliseconds = receiptMilliseconds(receipt.retainUntil);
        out += "{\"ownerID\":" + Json(receipt.ownerID).dump() + ",\"clipID\":" + Json(receipt.clipID).dump() +
               ",\"storagePath\":" + Json(receipt.storagePath).dump() +
               ",\"retainUntil\":" + Json(requireFinite(milliseconds, "retainUntil")).dump() + "}";
    }
    out += "]}";
    return out;
}

std::optional<MacClipStorageReceiptStore::Snapshot> MacClipStorageReceiptStore::decodeSlot(std::string_view bytes) {
    // Both limits are applied to the raw bytes, since a check after parsing would come too late to
    // bound the memory.
    if (bytes.size() > maximumSlotBytes || jsonValueCountBound(bytes) > receiptSlotValueLimit) return std::nullopt;
    Json document;
    try {
        document = parseJson(bytes);
    } catch (const ScrivetError&) {
        return std::nullopt;
    }
    if (!document.is_object()) return std::nullopt;
    const auto schema = document.find("schemaVersion");
    const auto generation = document.find("generation");
    const auto receipts = document.find("receipts");
    if (schema == document.end() || !schema->is_number_integer()) return std::nullopt;
    // A negative or fractional generation refuses the slot, because readLatest() could not rank it
    // against the other one.
    if (generation == document.end() || !generation->is_number_unsigned()) return std::nullopt;
    if (receipts == document.end() || !receipts->is_array()) return std::nullopt;
    // A negative or too large schema number is another schema all the same.
    if (!schema->is_number_unsigned() ? schema->get<std::int64_t>() != 1 : schema->get<std::uint64_t>() != 1)
        return std::nullopt;
    Snapshot snapshot;
    snapshot.schemaVersion = 1;
    snapshot.generation = generation->get<std::uint64_t>();
    snapshot.receipts.reserve(receipts->size());
    for (const auto& item : *receipts) {
        auto receipt = slotReceipt(item);
        // One bad receipt refuses the whole slot. Skipping just that entry would let a damaged
        // slot win by its generation and quietly lose a receipt that the other slot may still
        // hold.
        if (!receipt) return std::nullopt;
        snapshot.receipts.push_back(std::move(*receipt));
    }
    return snapshot;
}

// With generation 8 in slot 0 and 7 in slot 1 the result is 8; if slot 0 does not decode, it is 7.
// A slot that is missing, unreadable or malformed is passed over, and the result is absent when
// neither can be used.
std::optional<MacClipStorageReceiptStore::Snapshot>
MacClipStorageReceiptStore::readLatest(const std::array<std::filesystem::path, 2>& slotURLs) {
    std::optional<Snapshot> latest;
    for (const auto& url : slotURLs) {
        std::optional<std::string> bytes;
        try {
            bytes = AtomicFile::read(url, maximumSlotBytes);
        } catch (const std::system_error&) {
            continue;
        }
        if (!bytes) continue;
        auto snapshot = decodeSlot(*bytes);
        // Slot 0 is read first, so it keeps a tie.
        if (snapshot && (!latest || snapshot->generation > latest->generation)) latest = std::move(snapshot);
    }
    return latest;
}

// Brings receipts into the one form the other methods rely on: lower-cased owner and clip, one
// receipt per owner, clip and path, in sorted order. Receipts whose path does not belong to their
// owner and clip are left out. Of two receipts for the same triple the earlier deadline stays, so
// 100 and 90 give 90 whichever comes first.
std::vector<MacClipStorageReceipt> MacClipStorageReceiptStore::canonical(const std::vector<MacClipStorageReceipt>& receipts) {
    std::map<std::tuple<std::string, std::string, std::string>, MacClipStorageReceipt> kept;
    for (const auto& receipt : receipts) {
        auto owner = Text::lowercased(receipt.ownerID);
        auto clip = Text::lowercased(receipt.clipID);
        if (!isReceiptPath(receipt.storagePath, owner, clip)) continue;
        MacClipStorageReceipt candidate{std::move(owner), std::move(clip), receipt.storagePath, receipt.retainUntil};
        auto key = std::make_tuple(candidate.ownerID, candidate.clipID, candidate.storagePath);
        const auto found = kept.find(key);
        if (found == kept.end())
            kept.emplace(std::move(key), std::move(candidate));
        else if (candidate.retainUntil < found->second.retainUntil)
            found->second = std::move(candidate);
    }
    // The map's key order is the canonical order: owner, clip, path, each by code point.
    std::vector<MacClipStorageReceipt> out;
    out.reserve(kept.size());
    for (auto& [key, receipt] : kept) out.push_back(std::move(receipt));
    return out;
}

// The slot paths are built from the member rootURL_, since the parameter has been moved from by
// then. Without a file system passed in, the shared POSIX one is used.
MacClipStorageReceiptStore::MacClipStorageReceiptStore(std::filesystem::path rootURL, std::shared_ptr<DurableFs> fs)
    : rootURL_(std::move(rootURL)),
      slotURLs_{rootURL_ / std::string(slotNames[0]), rootURL_ / std::string(slotNames[1])},
      fs_(fs ? std::move(fs) : std::shared_ptr<DurableFs>(PosixDurableFs::instance())) {
    // Held for the whole set-up because commitIfChangedLocked() expects its caller to own the
    // lock.
    std::lock_guard guard(lock_);
    fs_->createDirectories(rootURL_);
    DurableFiles::harden(*fs_, rootURL_, true);
    // The temporaries of a commit that died before its rename; this store is the slots' one writer.
    for (const auto& url : slotURLs_) AtomicFile::removeStaleTemporaries(url);
    if (auto latest = readLatest(slotURLs_)) {
        // Cleaned up in memory only; the canonical form reaches the disk with the next commit that
        // changes something.
        snapshot_ = Snapshot{1, latest->generation, canonical(latest->receipts)};
        return;
    }
    snapshot_ = Snapshot{};
    // The mutation edits nothing but reports a change, which forces a write: when neither slot
    // decodes, an empty slot is on disk before the constructor returns.
    commitIfChangedLocked([](Snapshot&) { return true; });
}

// The mutation returns whether it changed the copy; false means no write and no new generation.
// The caller holds the lock. If a step throws, snapshot_ still has the old generation, so the next
// attempt computes the same number and aims at the same slot again, not at the one holding the
// current state.
bool MacClipStorageReceiptStore::commitIfChangedLocked(const Mutation& mutation) {
    Snapshot next = snapshot_;
    if (!mutation(next)) return false;
    // Wrapping around to 0 would make the newest state look like the oldest to readLatest().
    if (next.generation == std::numeric_limits<std::uint64_t>::max())
        throw std::overflow_error("clip storage receipts: no generation left");
    // Needed after each mutation, because planLocked() appends at the end, out of order.
    next.receipts = canonical(next.receipts);
    next.generation += 1;
    // Parity picks the slot: going from generation 6 to 7 writes slot 1 and leaves 6 intact in
    // slot 0 as the fallback.
    const auto& target = slotURLs_[next.generation % 2];
    const auto bytes = encodeSlot(next);
    // A slot the reader would refuse must never replace a readable one.
    if (bytes.size() > maximumSlotBytes) throw std::length_error("clip storage receipts: slot too large");
    AtomicFile::write(target, bytes, 0600);
    DurableFiles::harden(*fs_, target, false);
    {
        // Opened again by its path to sync the contents. This comes before the directory sync, so
        // that the name is not made durable ahead of the data it stands for.
        DurableFile file(*fs_, fs_->open(target, O_WRONLY, 0600));
        fs_->fsync(file.fd());
        file.close();
    }
    DurableFiles::forceDirectory(*fs_, rootURL_);
    // Comes last, so that callers never see a receipt that has not been made durable first.
    snapshot_ = std::move(next);
    return true;
}

MacClipStorageReceipt MacClipStorageReceiptStore::plan(std::string_view ownerID, std::string_view clipID,
                                                       std::string_view storagePath, Date now) {
    std::lock_guard guard(lock_);
    return planLocked(ownerID, clipID, storagePath, now);
}

// Returns the receipt already held for the triple, or commits a new one. Planning again does not
// extend a deadline: a second call a minute later finds the first receipt, returns its original
// date and writes nothing. When the commit throws, the caller gets no receipt.
MacClipStorageReceipt MacClipStorageReceiptStore::planLocked(std::string_view ownerID, std::string_view clipID,
                                                             std::string_view storagePath, Date now) {
    const auto triple = ownedTriple(ownerID, clipID, storagePath);
    const auto& owner = triple.first;
    const auto& clip = triple.second;
    MacClipStorageReceipt result;
    commitIfChangedLocked([&](Snapshot& snapshot) {
        for (const auto& receipt : snapshot.receipts)
            if (sameTriple(receipt, owner, clip, storagePath)) {
                result = receipt;
                return false;
            }
        // The retention is in seconds as a floating-point number, so it is converted to the
        // clock's own ticks before it is added.
        const auto retainUntil =
            now + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(retentionSeconds));
        result = MacClipStorageReceipt{owner, clip, std::string(storagePath), retainUntil};
        snapshot.receipts.push_back(result);
        return true;
    });
    return result;
}

void MacClipStorageReceiptStore::adopt(std::string_view ownerID, std::string_view clipID, std::string_view storagePath) {
    const auto triple = ownedTriple(ownerID, clipID, storagePath);
    const auto& owner = triple.first;
    const auto& clip = triple.second;
    std::lock_guard guard(lock_);
    // Removes the receipt whatever its deadline, unlike acknowledgeCleanup(). When no receipt
    // matches, the count is 0 and nothing is written, so a repeated call costs no commit.
    commitIfChangedLocked([&](Snapshot& snapshot) {
        return std::erase_if(snapshot.receipts, [&](const MacClipStorageReceipt& receipt) {
                   return sameTriple(receipt, owner, clip, storagePath);
               }) > 0;
    });
}

void MacClipStorageReceiptStore::retainForDelete(std::string_view ownerID, std::string_view clipID,
                                                 const std::vector<std::string>& storagePaths, Date now) {
    // The set drops repeated paths, so each one is looked up once.
    retainForDelete(ownerID, clipID, std::set<std::string>(storagePaths.begin(), storagePaths.end()), now);
}

void MacClipStorageReceiptStore::retainForDelete(std::string_view ownerID, std::string_view clipID,
                                                 const std::set<std::string>& storagePaths, Date now) {
    std::lock_guard guard(lock_);
    // Calls planLocked() because the lock is already held, and keeps it across the loop so that no
    // other call comes in between. Each path without a receipt is a commit of its own: if a later
    // path throws, the receipts made before it stay.
    for (const auto& path : storagePaths) planLocked(ownerID, clipID, path, now);
}

void MacClipStorageReceiptStore::acknowledgeCleanup(std::string_view ownerID, std::string_view clipID,
                                                    std::string_view storagePath, Date now) {
    const auto triple = ownedTriple(ownerID, clipID, storagePath);
    const auto& owner = triple.first;
    const auto& clip = triple.second;
    std::lock_guard guard(lock_);
    commitIfChangedLocked([&](Snapshot& snapshot) {
        return std::erase_if(snapshot.receipts, [&](const MacClipStorageReceipt& receipt) {
                   // The deadline itself counts as reached: a receipt due at 1,000 goes when `now`
                   // is 1,000 and stays at 999. An acknowledgement that comes too early changes
                   // nothing and raises no error.
                   return sameTriple(receipt, owner, clip, storagePath) && receipt.retainUntil <= now;
               }) > 0;
    });
}

MacClipStorageReceiptStore::CapturedState MacClipStorageReceiptStore::capturedState(std::string_view ownerID) const {
    std::lock_guard guard(lock_);
    // The generation and the list are taken under one lock, so they describe the same snapshot.
    return CapturedState{snapshot_.generation, receiptsLocked(ownerID, std::nullopt)};
}

std::vector<MacClipStorageReceipt> MacClipStorageReceiptStore::receipts(std::string_view ownerID,
                                                                        std::optional<std::string_view> clipID) const {
    std::lock_guard guard(lock_);
    return receiptsLocked(ownerID, clipID);
}

// The caller holds the lock. Without a clip, the owner's receipts for all clips are returned, as
// copies that later commits do not affect.
std::vector<MacClipStorageReceipt> MacClipStorageReceiptStore::receiptsLocked(std::string_view ownerID,
                                                                              std::optional<std::string_view> clipID) const {
    const auto owner = Text::lowercased(ownerID);
    const auto clip = clipID ? std::optional<std::string>(Text::lowercased(*clipID)) : std::nullopt;
    // The snapshot is sorted by owner first, so the owner's receipts are already by clip and path.
    std::vector<MacClipStorageReceipt> out;
    for (const auto& receipt : snapshot_.receipts)
        if (receipt.ownerID == owner && (!clip || receipt.clipID == *clip)) out.push_back(receipt);
    return out;
}

std::optional<Date> MacClipStorageReceiptStore::nextRetentionDeadline(std::string_view ownerID) const {
    const auto owner = Text::lowercased(ownerID);
    std::lock_guard guard(lock_);
    // The list is sorted by owner, clip and path, not by deadline, so each of the owner's receipts
    // has to be looked at. An owner without receipts gives no date.
    std::optional<Date> earliest;
    for (const auto& receipt : snapshot_.receipts)
        if (receipt.ownerID == owner && (!earliest || receipt.retainUntil < *earliest)) earliest = receipt.retainUntil;
    return earliest;
}

std::string MacClipStoragePathCheckpoint::decode(std::string_view bytes, std::string_view ownerID,
                                                 std::string_view clipID) {
    if (!Text::isValidUTF8(bytes)) throw ClipStorage::ClipError::invalidOwnedPath();
    const auto owner = Text::lowercased(ownerID);
    const auto clip = Text::lowercased(clipID);
    // A checkpoint holds either the exact word "uploaded", for which the path is derived from
    // owner and clip, or the path itself.
    std::string path = bytes == "uploaded" ? ClipStorage::legacyPath(owner, clip) : std::string(bytes);
    // Applies to the derived path as well, so an owner or clip that is no single path segment is
    // refused in both cases.
    if (!isReceiptPath(path, owner, clip)) throw ClipStorage::ClipError::invalidOwnedPath();
    return path;
}

} // namespace scrivet
