#include "ScrivetMac/Realtime/MacSonioxCheckpointStore.hpp"

#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/SecretStore.hpp"
#include "ScrivetCore/Support/SupportDir.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace scrivet {

namespace fs = std::filesystem;

namespace {

std::mutex overrideMutex;
std::optional<fs::path> overrideDirectory;

// The disposition named by the record already on disk; absent when there is none or the file is no
// JSON object with a known one (a torn file is replaced, never trusted). Only the disposition is
// read, so a record whose other fields this build cannot decode still keeps its ending.
std::optional<SonioxTerminalDisposition> terminalOnDisk(const fs::path& file) {
    try {
        const auto bytes = AtomicFile::read(file);
        if (!bytes) return std::nullopt;
        const Json document = parseJson(*bytes);
        if (!document.is_object()) return std::nullopt;
        const auto terminal = document.find("terminal");
        if (terminal == document.end() || !terminal->is_string()) return std::nullopt;
        return fromRaw<SonioxTerminalDisposition>(terminal->get<std::string>());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Date modificationDate(const struct stat& info) {
    return Date{} + std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
}

} // namespace

MacSonioxCheckpointStore::MacSonioxCheckpointStore(fs::path directory, std::function<void(WriteStep)> onStep)
    : directory_(std::move(directory)), onStep_(std::move(onStep)) {
    // "…/<takeID>/" names the same folder; its parents below are found by dropping the last name.
    if (!directory_.has_filename() && directory_.has_relative_path()) directory_ = directory_.parent_path();
}

MacSonioxCheckpointStore MacSonioxCheckpointStore::forTake(std::string_view takeID) {
    return MacSonioxCheckpointStore(baseDirectory() / std::string(takeID));
}

fs::path MacSonioxCheckpointStore::baseDirectory() {
    if (auto chosen = baseDirectoryOverride()) return *chosen;
    return SupportDir::applicationSupport(SecretStore::processEnvironment()) / "Velmora" / "soniox-takes";
}

std::optional<fs::path> MacSonioxCheckpointStore::baseDirectoryOverride() {
    std::lock_guard lock(overrideMutex);
    return overrideDirectory;
}

void MacSonioxCheckpointStore::setBaseDirectoryOverride(std::optional<fs::path> directory) {
    std::lock_guard lock(overrideMutex);
    overrideDirectory = std::move(directory);
}

bool MacSonioxCheckpointStore::persist(const SonioxDurableCheckpoint& checkpoint) const {
    std::string bytes;
    try {
        // Built into a finished document, so that a field refused halfway is released with it.
        Json document;
        to_json(document, checkpoint);
        bytes = dumpJson(document);
    } catch (const std::exception&) {
        return false;
    }
    const fs::path file = directory_ / checkpointFileName;
    if (!SonioxTerminalDispositions::isTerminal(checkpoint.terminal)) {
        const auto previous = terminalOnDisk(file);
        if (previous && SonioxTerminalDispositions::isTerminal(*previous)) return false;
    }
    return syncedWrite(bytes, file);
}

bool MacSonioxCheckpointStore::syncedWrite(std::string_view bytes, const fs::path& file) const {
    // Only files directly in the take's folder: the flushes below cover that folder and its parents.
    if (file.parent_path() != directory_ || file.filename().empty() || file.filename() == "." || file.filename() == "..")
        return false;
    try {
        step(WriteStep::createDirectory);
        fs::create_directories(directory_);
        step(WriteStep::replaceFile);
        AtomicFile::write(file, bytes); // temporary file, fsync, rename, take folder fsync
        const fs::path takes = directory_.parent_path();
        step(WriteStep::syncTakesFolder);
        AtomicFile::syncDirectory(takes);
        step(WriteStep::syncSupportFolder);
        AtomicFile::syncDirectory(takes.parent_path());
        step(WriteStep::finished);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::string> MacSonioxCheckpointStore::readSidecar(std::string_view name) const {
    std::optional<std::string> bytes;
    try {
        bytes = AtomicFile::read(directory_ / std::string(name), maxSidecarBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!bytes) return std::nullopt;
    if (Text::isValidUTF8(*bytes)) return bytes;
    return Text::fromCodePoints(Text::codePoints(*bytes));
}

std::optional<std::string> MacSonioxCheckpointStore::sidecarText() const { return readSidecar(floorSidecarName); }

std::optional<std::string> MacSonioxCheckpointStore::contextualSidecarText() const {
    return readSidecar(contextualSidecarName);
}

void MacSonioxCheckpointStore::delete_() const {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}

void MacSonioxCheckpointStore::wipeAll() {
    std::error_code ignored;
    fs::remove_all(baseDirectory(), ignored);
}

MacSonioxCheckpointStore::OrphanSweepOutcome MacSonioxCheckpointStore::sweepOrphans(const fs::path& durableTakesRoot,
                                                                                    Date now) {
    constexpr auto maxAge = std::chrono::seconds(86'400);
    const fs::path base = baseDirectory();
    OrphanSweepOutcome outcome;
    std::error_code error;
    if (!fs::exists(base, error)) {
        // A folder that cannot even be looked at is a failed listing, not a missing one.
        outcome.enumerationFailed = static_cast<bool>(error);
        return outcome;
    }
    // The whole listing first: removing entries while iterating would disturb the iteration.
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) entries.push_back(it->path());
    if (error) return OrphanSweepOutcome{.enumerationFailed = true};

    for (const auto& entry : entries) {
        struct stat info {};
        const std::string name = entry.filename().string();
        if (::lstat(entry.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !Uuid::parse(name)) {
            ++outcome.unknown;
            continue;
        }
        if (now - modificationDate(info) <= maxAge) {
            ++outcome.kept;
            continue;
        }
        std::error_code statusError;
        const auto durable = fs::symlink_status(durableTakesRoot / name, statusError);
        // A durable entry that cannot be looked at may still exist: keep the take's folder.
        if (fs::exists(durable) || (statusError && statusError != std::errc::no_such_file_or_directory)) {
            ++outcome.kept;
            continue;
        }
        std::error_code removeError;
        fs::remove_all(entry, removeError);
        if (removeError)
            ++outcome.failed;
        else
            ++outcome.deleted;
    }
    return outcome;
}

} // namespace scrivet
