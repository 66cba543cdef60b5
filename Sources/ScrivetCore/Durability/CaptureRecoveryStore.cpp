#include "ScrivetCore/Durability/CaptureRecoveryStore.hpp"

#include "ScrivetCore/Durability/CaptureJournalCodec.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Hashing.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace scrivet {

std::string CaptureRecoveryStore::composedHash(const std::vector<float>& floatSamples) {
    return Sha256::hex(littleEndianFloatBytes(floatSamples));
}

CompositionFingerprint CaptureRecoveryStore::compositionFingerprint(const std::filesystem::path& url,
                                                                    std::optional<std::uint64_t> throughFrames) {
    const ReadOnlyFile file(url);
    const int fd = file.fd();
    std::optional<std::uint64_t> limit;
    if (throughFrames) {
        if (*throughFrames > 4611686018427387903ULL) throw ScrivetError::invalidAudio("manifest frame count overflow");
        limit = *throughFrames * 4;
    }
    // A take's seal hashes its composition on the way to the paste: a piece of 64 KiB, which the heap
    // reuses, instead of a megabyte zeroed each time for a composition of a few hundred kilobytes.
    constexpr std::size_t chunk = 64 * 1024;
    std::string buffer(chunk, '\0');
    Sha256 sha;
    std::uint64_t total = 0;
    while (!limit || total < *limit) {
        const std::size_t want = limit ? static_cast<std::size_t>(std::min<std::uint64_t>(chunk, *limit - total)) : chunk;
        const auto got = ::read(fd, buffer.data(), want);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "read " + url.string());
        }
        if (got == 0) break;
        sha.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        total += static_cast<std::uint64_t>(got);
    }
    if (limit && total < *limit) throw ScrivetError::invalidAudio("logical composition is shorter than its manifest");
    if (!limit && total % 4 != 0) throw ScrivetError::invalidAudio("logical composition has a partial float");
    return CompositionFingerprint{total / 4, sha.finalizeHex()};
}

std::vector<CaptureDeletionLedgerEntry> CaptureRecoveryStore::deletionLedger(const std::filesystem::path& rootURL) {
    std::optional<std::string> bytes;
    try {
        bytes = AtomicFile::read(rootURL / "deletions.log");
    } catch (const std::exception&) {
        // Read as empty: every take it names is listed again until the ledger can be read.
        DurableFiles::logIgnoredFailure("recovery", "read the deletion ledger " + (rootURL / "deletions.log").string());
        return {};
    }
    std::vector<CaptureDeletionLedgerEntry> out;
    if (!bytes) return out;
    std::size_t skipped = 0;
    std::string firstError;
    std::string_view rest(*bytes);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) continue;
        try {
            const auto json = parseJson(line);
            JsonField::requireObject(json, "ledger entry");
            out.push_back({JsonField::string(json, "ownerID"), JsonField::string(json, "takeID"),
                           JsonField::boolean(json, "serverCancelPending")});
        } catch (const std::exception&) {
            // A torn or foreign line: skipped, as a crash during an append can leave one. Told once
            // for the whole read below, as every read meets it again.
            if (skipped++ == 0) firstError = Log::describe(std::current_exception());
        }
    }
    if (skipped > 0)
        Log("durability", "recovery")
            .info("skipped unreadable lines of the deletion ledger " +
                  Log::kv("file", (rootURL / "deletions.log").string()) + " " +
                  Log::kv("lines", static_cast<std::int64_t>(skipped)) + " " + Log::kv("first", firstError));
    return out;
}

CaptureDeletionLedgerAppender& CaptureDeletionLedgerAppender::shared() {
    static CaptureDeletionLedgerAppender instance;
    return instance;
}

void CaptureDeletionLedgerAppender::append(const CaptureDeletionLedgerEntry& entry, const std::filesystem::path& rootURL,
                                           DurableFs& fs) {
    const auto key = rootURL.lexically_normal().string();
    std::shared_ptr<std::mutex> rootLock;
    {
        std::lock_guard lock(registryLock_);
        auto& slot = rootLocks_[key];
        if (!slot) slot = std::make_shared<std::mutex>();
        rootLock = slot;
    }
    const Json json{{"ownerID", entry.ownerID}, {"takeID", entry.takeID}, {"serverCancelPending", entry.serverCancelPending}};
    const std::string encoded = dumpJson(json);
    std::lock_guard lock(*rootLock);
    appendLocked(encoded, rootURL, fs);
}

void CaptureDeletionLedgerAppender::appendLocked(const std::string& encoded, const std::filesystem::path& rootURL,
                                                 DurableFs& fs) {
    const auto path = rootURL / "deletions.log";
    DurableLockedFile file(fs, path, O_RDWR | O_APPEND | O_CREAT);
    const int fd = file.fd();
    DurableFiles::harden(fs, path, false);
    // A crash during an earlier append can leave a last line without its line feed: end it first, so
    // that this entry starts a line of its own and neither is lost.
    std::string line;
    const auto size = fs.size(fd);
    if (size > 0 && fs.pread(fd, 1, size - 1) != "\n") line.push_back('\n');
    line += encoded;
    line.push_back('\n');
    fs.pwrite(fd, line, size);
    fs.fsync(fd);
    DurableFiles::forceDirectory(fs, rootURL);
}

} // namespace scrivet
