/*
 * Keeps the state of one take's outbox in two fixed-size slot files, and its payloads as blob
 * files checked against a content hash. The constructor prepares directories and slots, then
 * resumes the stored manifest or writes a first one. Each commit edits a copy, raises its
 * generation and writes it to the slot that generation selects, so the other slot still holds the
 * previous state if the write is cut short. Readers take the valid slot with the highest
 * generation. The manifest in memory changes only after the slot is synced and closed.
 */
#include "ScrivetCore/Durability/DurableTakeOutboxFileStore.hpp"

#include "ScrivetCore/Durability/CaptureJournalCodec.hpp"
#include "ScrivetCore/Support/RequiredDependency.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <system_error>

namespace scrivet {

namespace {

// The caller must ensure that four bytes follow `at`. The cast to unsigned char matters where char
// is signed: a byte 0x80 would otherwise widen to 0xFFFFFF80 and overwrite the higher bytes
// already gathered.
std::uint32_t readBEUInt32Outbox(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void putBE(std::string& out, std::uint32_t value) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Reads a whole file through the seam; nothing when it cannot be opened or read.
std::optional<std::string> readWhole(DurableFs& fs, const std::filesystem::path& path, std::size_t limit) {
    try {
        DurableFile file(fs, fs.open(path, O_RDONLY | O_CLOEXEC, 0));
        const std::uint64_t size = fs.size(file.fd());
        // The size is checked before anything is read, so an oversized file costs no memory; the
        // caller sees it as unreadable.
        if (size > limit) return std::nullopt;
        std::string bytes = fs.pread(file.fd(), static_cast<std::size_t>(size), 0);
        file.closeIgnoringErrors();
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

constexpr std::size_t slotHeadBytes = 12; // magic, JSON length, CRC-32 of the JSON

// `count` zero bytes, up to a slot's: the padding of every slot written, from one block that is never
// written, so that no take makes and fills a slot-sized buffer of its own.
std::string_view zeroBytes(std::size_t count) {
    static char zeros[DurableTakeOutboxFileStore::slotBytes];
    return {zeros, std::min(count, sizeof zeros)};
}

// The JSON length a slot's head announces, when the head is one of a slot: its magic, and a length
// that fits in the slot.
std::optional<std::size_t> slotJSONLength(std::string_view head) {
    if (head.size() < slotHeadBytes || head.substr(0, 4) != DurableTakeOutboxFileStore::slotMagic) return std::nullopt;
    const std::uint64_t length = readBEUInt32Outbox(head, 4);
    if (length > DurableTakeOutboxFileStore::maximumManifestJSONBytes) return std::nullopt;
    return static_cast<std::size_t>(length);
}

// Creates the slot when missing, then hardens it, sets it to exactly slotBytes and syncs it.
void precreate(DurableFs& fs, const std::filesystem::path& slot) {
    constexpr std::size_t size = DurableTakeOutboxFileStore::slotBytes;
    // An existing slot keeps its contents, since it may hold the only valid manifest. O_EXCL makes
    // creation fail if the file appears after this check, rather than write zeros over it.
    if (!fs.exists(slot)) {
        try {
            DurableFile created(fs, fs.open(slot, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            fs.pwrite(created.fd(), zeroBytes(size), 0);
            created.close();
        } catch (const std::exception&) {
            throw ScrivetError::invalidAudio("could not create outbox slot");
        }
    }
    DurableFiles::harden(fs, slot, false);
    DurableFile file(fs, fs.open(slot, O_WRONLY | O_CLOEXEC, 0600));
    // Readers reject a slot of any other size, so one left short by an interrupted creation is
    // extended with zeros here, and one too long is cut.
    fs.ftruncate(file.fd(), size);
    fs.fsync(file.fd());
    file.close();
}

} // namespace

DurableTakeOutboxFileStore::DurableTakeOutboxFileStore(std::filesystem::path takeDirectory,
                                                       const DurableTakeIdentity& identity,
                                                       const DurableTakeRequestSnapshot& request,
                                                       Environment environment)
    : fs_(environment.fs ? std::move(environment.fs) : std::shared_ptr<DurableFs>(PosixDurableFs::instance())),
      clock_(requiredClock(environment.clock, "DurableTakeOutboxFileStore")) {
    // Checked before the first directory is made, so a refused take leaves nothing on disk.
    if (!request.isValidForDurableCapture() || !survivesRelaunch(identity.purpose) || identity.purpose != request.purpose)
        throw ScrivetError::invalidAudio("ephemeral takes cannot create a durable outbox");
    takeDirectory_ = std::move(takeDirectory);
    requestDirectory_ = takeDirectory_ / "requests";
    responseDirectory_ = takeDirectory_ / "responses";
    resultDirectory_ = takeDirectory_ / "results";
    slotURLs_ = {takeDirectory_ / "outbox.0", takeDirectory_ / "outbox.1"};
    manifest_ = DurableTakeOutboxManifest(identity, request);

    DurableFs& fs = *fs_;
    for (const auto* directory : {&requestDirectory_, &responseDirectory_, &resultDirectory_})
        fs.createDirectories(*directory);
    DurableFiles::harden(fs, takeDirectory_, true);
    for (const auto* directory : {&requestDirectory_, &responseDirectory_, &resultDirectory_}) {
        DurableFiles::harden(fs, *directory, true);
        DurableFiles::forceDirectory(fs, *directory);
    }
    DurableFiles::forceDirectory(fs, takeDirectory_);
    precreate(fs, slotURLs_[0]);
    precreate(fs, slotURLs_[1]);
    // Forced a second time because the slots were created after the first call, and their
    // directory entries must last as well.
    DurableFiles::forceDirectory(fs, takeDirectory_);

    const auto stored = readLatest({slotURLs_[0], slotURLs_[1]}, fs);
    // Reopening the same take adopts the stored manifest and writes nothing, so its generation
    // goes on from where it stopped. The same identity with a different request is refused, as the
    // recorded work belongs to the original inputs.
    if (stored && stored->identity == identity) {
        if (!(stored->request == request)) throw ScrivetError::invalidAudio("durable take inputs are immutable");
        manifest_ = *stored;
        return;
    }
    if (stored) {
        // A valid manifest of another take would be preferred by readers while its generation is
        // higher than ours: blank slot 0 before the fresh manifest goes to slot 1.
        DurableFile other(fs, fs.open(slotURLs_[0], O_WRONLY | O_CLOEXEC, 0600));
        fs.pwrite(other.fd(), zeroBytes(slotBytes), 0);
        // Synced before the commit below, so that the old manifest in slot 0 is gone from disk
        // before the new one is written.
        fs.fsync(other.fd());
        other.close();
    }
    std::lock_guard lock(lock_);
    // The empty mutation still writes, because commit() always reports a change; a fresh take thus
    // has a manifest on disk when the constructor returns.
    commit([](DurableTakeOutboxManifest&) {});
}

Date DurableTakeOutboxFileStore::now() const { return clock_.now(); }

std::string DurableTakeOutboxFileStore::encode(const DurableTakeOutboxManifest& manifest) {
    return slotImage(dumpJson(Json(manifest)));
}

std::string DurableTakeOutboxFileStore::slotImage(const std::string& json) {
    std::string slot = slotHead(json);
    slot.append(zeroBytes(slotBytes - slot.size()));
    return slot;
}

// Lays out magic, length, CRC and JSON without padding. For 300 bytes of JSON the length field is
// 00 00 01 2C, the JSON starts at offset 12 and the result is 312 bytes long.
std::string DurableTakeOutboxFileStore::slotHead(const std::string& json) {
    if (json.size() > maximumManifestJSONBytes) throw ScrivetError::invalidAudio("outbox manifest overflow");
    std::string head;
    head.reserve(slotHeadBytes + json.size());
    head.append(slotMagic);
    putBE(head, static_cast<std::uint32_t>(json.size()));
    putBE(head, CaptureJournalCodec::crc32(json));
    head.append(json);
    return head;
}

std::optional<DurableTakeOutboxManifest> DurableTakeOutboxFileStore::decodeSlot(std::string_view bytes) {
    if (bytes.size() != slotBytes) return std::nullopt;
    const auto length = slotJSONLength(bytes);
    if (!length) return std::nullopt;
    return decodeSlotJSON(bytes.substr(0, slotHeadBytes), bytes.substr(slotHeadBytes, *length));
}

std::optional<DurableTakeOutboxManifest> DurableTakeOutboxFileStore::decodeSlotJSON(std::string_view head,
                                                                                    std::string_view json) {
    // The CRC is compared before parsing, so a half-written slot is dropped even if its text would
    // still parse. JSON that is intact but does not decode as a manifest also counts as no
    // manifest.
    if (CaptureJournalCodec::crc32(json) != readBEUInt32Outbox(head, 8)) return std::nullopt;
    try {
        return parseJson(json).get<DurableTakeOutboxManifest>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<DurableTakeOutboxManifest> DurableTakeOutboxFileStore::readLatest(
    const std::vector<std::filesystem::path>& slotURLs, DurableFs& fs) {
    std::optional<DurableTakeOutboxManifest> best;
    for (const auto& url : slotURLs) {
        auto manifest = readSlot(fs, url);
        // With generations 6 and 7 the 7 wins; if that slot is damaged, 6 is returned. On a tie
        // the earlier path stays, as the comparison is strict.
        if (manifest && (!best || manifest->generation > best->generation)) best = std::move(manifest);
    }
    return best;
}

// A slot file read as decodeSlot reads its bytes, without reading its padding: the head, then the
// JSON it announces.
std::optional<DurableTakeOutboxManifest> DurableTakeOutboxFileStore::readSlot(DurableFs& fs,
                                                                              const std::filesystem::path& url) {
    try {
        DurableFile file(fs, fs.open(url, O_RDONLY | O_CLOEXEC, 0));
        if (fs.size(file.fd()) != slotBytes) return std::nullopt;
        const std::string head = fs.pread(file.fd(), slotHeadBytes, 0);
        const auto length = slotJSONLength(head);
        if (!length) return std::nullopt;
        const std::string json = fs.pread(file.fd(), *length, slotHeadBytes);
        file.closeIgnoringErrors();
        if (json.size() != *length) return std::nullopt;
        return decodeSlotJSON(head, json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<DurableTakeOutboxManifest> DurableTakeOutboxFileStore::load(const std::filesystem::path& takeDirectory,
                                                                          DurableFs& fs) {
    return readLatest({takeDirectory / "outbox.0", takeDirectory / "outbox.1"}, fs);
}

DurableTakeOutboxManifest DurableTakeOutboxFileStore::snapshot() const {
    std::lock_guard lock(lock_);
    return manifest_;
}

// Runs `mutate` on a copy with the lock held. When it returns false, or anything up to the close
// throws, manifest_ keeps its old value; a false return also leaves the disk and the generation
// untouched.
bool DurableTakeOutboxFileStore::commitIfChanged(const std::function<bool(DurableTakeOutboxManifest&)>& mutate,
                                                 std::size_t reserveBytes) {
    std::lock_guard lock(lock_);
    DurableTakeOutboxManifest copy = manifest_;
    if (!mutate(copy)) return false;
    copy.generation += 1; // unsigned: wraps at the top
    copy.updatedAt = now();
    const std::string json = dumpJson(Json(copy));
    // The reserve is room the caller wants left over, not bytes written: with 100 reserved, the
    // JSON must end at least 100 below the maximum. Capping it first keeps a huge reserve from
    // wrapping the sum and slipping past the check.
    if (json.size() + std::min(reserveBytes, maximumManifestJSONBytes) > maximumManifestJSONBytes)
        throw ScrivetError::invalidAudio("outbox manifest overflow");
    // The head and the JSON, then the padding: the slot as slotImage() makes it, in two writes, as
    // the CRC already tells a torn slot from a whole one.
    const std::string head = slotHead(json);
    // Generation 7 goes to slot 1 and leaves 6 intact in slot 0. There is no O_CREAT, so the slot
    // must still exist from the constructor.
    DurableFile file(*fs_, fs_->open(slotURLs_[copy.generation % 2], O_WRONLY | O_CLOEXEC, 0600));
    fs_->pwrite(file.fd(), head, 0);
    // Clears what a longer manifest left behind: if 500 bytes of JSON give way to 300, the old
    // text from offset 312 on becomes zeros.
    fs_->pwrite(file.fd(), zeroBytes(slotBytes - head.size()), head.size());
    fs_->fsync(file.fd());
    file.close();
    manifest_ = std::move(copy);
    return true;
}

void DurableTakeOutboxFileStore::commit(const std::function<void(DurableTakeOutboxManifest&)>& mutate,
                                        std::size_t reserveBytes) {
    commitIfChanged(
        [&](DurableTakeOutboxManifest& manifest) {
            mutate(manifest);
            return true;
        },
        reserveBytes);
}

// Writes to a temporary file, syncs it, then renames it into place, so `url` does not name a
// partly written blob. Storing the same content again is cheap: a file already there with the
// right hash ends the call early.
void DurableTakeOutboxFileStore::persistBlob(DurableFs& fs, std::string_view data, std::string_view expectedHash,
                                             const std::filesystem::path& url, const std::filesystem::path& parent) {
    if (url.parent_path().lexically_normal() != parent.lexically_normal())
        throw ScrivetError::invalidAudio("durable blob escaped its directory");
    if (contentHash(data) != expectedHash) throw ScrivetError::invalidAudio("durable blob content hash changed");
    if (fs.exists(url)) {
        // The limit is the new data's size, so a longer file comes back as nothing and is
        // replaced, as is one whose hash differs.
        const auto existing = readWhole(fs, url, data.size());
        if (existing && contentHash(*existing) == expectedHash) return;
    }
    // Placed in the target's own directory, so the rename stays within one file system and can
    // replace the target in one step.
    const std::filesystem::path temporary = parent / (".tmp-" + Uuid::random().lowercaseString());
    struct RemoveTemporary {
        DurableFs& fs;
        const std::filesystem::path& path;
        bool armed = true;
        // Exceptions stop here because the destructor may run while another one is unwinding, and
        // a second would end the process.
        ~RemoveTemporary() {
            if (!armed) return;
            try {
                if (fs.exists(path)) fs.remove(path);
            } catch (...) {
                // Left behind; its name begins with "." so nothing counts it.
                DurableFiles::logIgnoredFailure("outbox", "remove the temporary blob " + path.string());
            }
        }
    } cleanup{fs, temporary};
    DurableFile file;
    try {
        file = DurableFile(fs, fs.open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    } catch (const std::exception&) {
        throw ScrivetError::invalidAudio("could not persist durable blob");
    }
    fs.chmod(temporary, 0600);
    fs.pwrite(file.fd(), data, 0);
    fs.ftruncate(file.fd(), data.size());
    // Must come before the rename; otherwise the final name could survive a crash while its
    // contents do not.
    fs.fsync(file.fd());
    file.close();
    try {
        fs.rename(temporary, url);
    } catch (const std::exception&) {
        throw std::system_error(EIO, std::generic_category(), "rename durable blob");
    }
    // After the rename the temporary name is gone, so a later failure in chmod or the directory
    // sync has nothing to remove.
    cleanup.armed = false;
    fs.chmod(url, 0600);
    DurableFiles::forceDirectory(fs, parent);
}

std::string DurableTakeOutboxFileStore::readBlob(const std::string& relativePath) const {
    // Only a blob of the three directories is read: a damaged or crafted manifest must not point a
    // reader at any other file.
    const auto isBlobPath = [&](std::string_view folder, std::string_view extension) {
        const std::string_view path(relativePath);
        // The length test comes first so that the substr calls stay in range: a request path has 9
        // + 64 + 7 = 80 characters. Requiring a hex digest between folder and extension leaves no
        // room for a slash or dots.
        return path.size() == folder.size() + 64 + extension.size() && path.substr(0, folder.size()) == folder &&
               path.substr(folder.size() + 64) == extension && isLowercaseHexDigest(path.substr(folder.size(), 64));
    };
    if (!isBlobPath("requests/", ".upload") && !isBlobPath("responses/", ".response") && !isBlobPath("results/", ".result"))
        throw ScrivetError::invalidAudio("durable blob escaped its directory");
    const auto path = takeDirectory_ / relativePath;
    DurableFile file(*fs_, fs_->open(path, O_RDONLY | O_CLOEXEC, 0));
    const std::uint64_t size = fs_->size(file.fd());
    std::string bytes = fs_->pread(file.fd(), static_cast<std::size_t>(size), 0);
    file.close();
    return bytes;
}

} // namespace scrivet
