#include "ScrivetCore/Store/ClipStorage.hpp"

#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Audio/FlacEncoder.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Model/DurableOutbox.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/ChildProcess.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <system_error>
#include <vector>

namespace scrivet {

namespace {

const Log& clipLog() {
    static const Log log("com.scrivet.mac", "clips");
    return log;
}

// Runs `arguments` (the program found on PATH) with no input and its output discarded; true when it
// exits with status 0. With a time limit, a program still running then is killed (false).
bool runQuietly(const std::vector<std::string>& arguments, std::optional<Duration> timeLimit = std::nullopt) {
    const ChildSpawn spawn{.arguments = arguments, .searchPath = true, .error = ChildStream::nothing};
    std::optional<ChildDeadline> deadline;
    // The clips have no clock of their own: the limit is the machine's time.
    if (timeLimit) deadline.emplace(ChildDeadline::after(*SystemClock::shared(), *timeLimit));
    const auto outcome = ChildProcess::run(spawn, deadline);
    if (const auto* notStarted = outcome.as<ChildOutcome::NotStarted>()) {
        clipLog().error("event=encoder_unavailable program=" + arguments.front() + " error=" + notStarted->error);
        return false;
    }
    if (outcome.as<ChildOutcome::TimedOut>()) {
        clipLog().error("event=decoder_timed_out program=" + arguments.front());
        return false;
    }
    return outcome.succeeded();
}

// Runs `convert(source, target)` over two files of a new folder in `folder` (`input` written to the
// first, the names ending with the extensions), then reads the target: the answer when the conversion
// succeeded and the target holds bytes. The folder is the user's alone (the converter writes its
// output readable by all, and both files hold the user's voice) and is removed in every case. `what`
// names the work in the log.
std::optional<std::string> convertThroughFiles(std::string_view input, const std::filesystem::path& folder,
                                               std::string_view what, std::string_view sourceExtension,
                                               std::string_view targetExtension,
                                               const std::function<bool(const std::filesystem::path& source,
                                                                        const std::filesystem::path& target)>& convert) {
    std::string scratchName = (folder / ("scrivet-clip-" + std::string(what) + "-XXXXXX")).string();
    if (::mkdtemp(scratchName.data()) == nullptr) {
        clipLog().error("event=" + std::string(what) + "_failed error=" + std::strerror(errno));
        return std::nullopt;
    }
    const std::filesystem::path scratch = scratchName;
    const auto source = scratch / ("in" + std::string(sourceExtension));
    const auto target = scratch / ("out" + std::string(targetExtension));
    std::optional<std::string> output;
    try {
        AtomicFile::write(source, input);
        if (convert(source, target)) {
            output = AtomicFile::read(target);
            if (output && output->empty()) output.reset();
        }
    } catch (const std::exception& caught) {
        clipLog().error("event=" + std::string(what) + "_failed error=" + caught.what());
        output.reset();
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return output;
}

// The system's temporary folder, or nothing when it cannot be found.
std::optional<std::filesystem::path> systemTemporaryFolder() {
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    if (error) return std::nullopt;
    return folder;
}

bool isHttpStatus(const ScrivetError& error, std::initializer_list<std::int64_t> statuses) {
    const auto* http = error.as<ScrivetError::Http>();
    if (!http) return false;
    for (auto status : statuses)
        if (http->status == status) return true;
    return false;
}

} // namespace

const char* ClipStorage::ClipError::what() const noexcept {
    switch (kind_) {
    case Kind::downloadRejected: return "clip download rejected";
    case Kind::encodeFailed: return "clip encoding failed";
    case Kind::uploadFailed: return "clip upload failed";
    case Kind::invalidOwnedPath: return "clip storage path not owned";
    }
    return "clip error";
}

std::optional<std::string> ClipStorage::encodeAAC(std::string_view wav, double sampleRate) {
    auto folder = systemTemporaryFolder();
    return folder ? encodeAAC(wav, sampleRate, *folder) : std::nullopt;
}

std::optional<std::string> ClipStorage::encodeAAC(std::string_view wav, double sampleRate,
                                                  const std::filesystem::path& temporaryFolder) {
    if (!std::isfinite(sampleRate) || sampleRate < 1 || sampleRate > 384'000) return std::nullopt;
    // A recording without samples gives no clip; other WAV forms are left to the decoder.
    if (const auto layout = FlacEncoder::wavLayout(wav); layout && layout->data.size() < 2) return std::nullopt;
    const long rate = std::lround(sampleRate);
    return convertThroughFiles(wav, temporaryFolder, "encode", ".wav", ".m4a", [rate](const auto& source, const auto& target) {
        return runQuietly({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "wav", "-i",
                           source.string(), "-vn", "-map", "0:a:0", "-ac", "1", "-ar", std::to_string(rate), "-c:a",
                           "aac", "-b:a", std::to_string(ClipStorage::bitRate), "-f", "ipod", target.string()});
    });
}

std::optional<std::string> ClipStorage::decodeAAC(std::string_view clip, int sampleRate) {
    auto folder = systemTemporaryFolder();
    return folder ? decodeAAC(clip, sampleRate, *folder) : std::nullopt;
}

std::optional<std::string> ClipStorage::decodeAAC(std::string_view clip, int sampleRate,
                                                  const std::filesystem::path& temporaryFolder) {
    if (clip.empty() || sampleRate < 1 || sampleRate > 384'000) return std::nullopt;
    // Read only as an MP4/M4A file from the local file (no playlist or other format that would reach
    // for other files or the network), written as raw 16-bit samples, never more than the longest
    // allowed take: the header is ours to write.
    const std::int64_t maxBytes = std::int64_t{2} * sampleRate * decodeMaxSeconds;
    auto pcm = convertThroughFiles(clip, temporaryFolder, "decode", ".m4a", ".raw", [&](const auto& source, const auto& target) {
        if (!runQuietly({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-protocol_whitelist",
                         "file", "-f", "mov", "-i", source.string(), "-vn", "-map", "0:a:0", "-ac", "1", "-ar",
                         std::to_string(sampleRate), "-t", std::to_string(decodeMaxSeconds), "-fs",
                         std::to_string(maxBytes), "-c:a", "pcm_s16le", "-f", "s16le", target.string()},
                        decodeTimeLimit))
            return false;
        std::error_code error;
        const auto size = std::filesystem::file_size(target, error);
        return !error && size <= static_cast<std::uintmax_t>(maxBytes);
    });
    if (!pcm || pcm->size() < 2) return std::nullopt;
    return WAVEncoder::wrapPCM16(*pcm, sampleRate);
}

void ClipStorage::upload(std::string data, std::string_view path, const SupabaseSync& storage, CancelToken token) {
    const std::string digest = DurableTakeOutboxStore::contentHash(data);
    try {
        storage.uploadStorageObject(path, std::move(data), "audio/mp4", false, token);
        return;
    } catch (const ScrivetError& error) {
        if (!error.is<ScrivetError::Http>()) throw;
        if (!isHttpStatus(error, {400, 409})) throw ClipError::uploadFailed();
    }
    // The object exists: it counts as this upload only when it holds exactly these bytes.
    std::string stored;
    try {
        stored = storage.downloadStorageObject(path, token);
    } catch (const ScrivetError& error) {
        if (!error.is<ScrivetError::Http>()) throw;
        throw ClipError::uploadFailed();
    }
    if (DurableTakeOutboxStore::contentHash(stored) != digest) throw ClipError::uploadFailed();
}

std::string ClipStorage::download(std::string_view path, const SupabaseSync& storage, CancelToken token) {
    try {
        return storage.downloadStorageObject(path, std::move(token));
    } catch (const ScrivetError& error) {
        const auto* http = error.as<ScrivetError::Http>();
        if (!http) throw;
        throw ClipError::downloadRejected(http->status);
    }
}

void ClipStorage::deleteObject(std::string_view path, const SupabaseSync& storage, CancelToken token) {
    try {
        storage.deleteStorageObject(path, std::move(token));
    } catch (const ScrivetError& error) {
        if (!error.is<ScrivetError::Http>()) throw;
        throw ClipError::uploadFailed();
    }
}

std::string ClipStorage::generationPath(std::string_view userId, std::string_view clipID,
                                        std::string_view generationID) {
    return Text::lowercased("clips/" + std::string(userId) + "/" + std::string(clipID) + "/" +
                            std::string(generationID) + ".m4a");
}

std::string ClipStorage::legacyPath(std::string_view userId, std::string_view clipID) {
    return Text::lowercased("clips/" + std::string(userId) + "/" + std::string(clipID) + ".m4a");
}

bool ClipStorage::isOwnedPath(std::string_view path, std::string_view userId, std::string_view clipID) {
    if (Text::lowercased(path) != path) return false;
    if (path == legacyPath(userId, clipID)) return true;
    const std::string prefix = Text::lowercased("clips/" + std::string(userId) + "/" + std::string(clipID) + "/");
    constexpr std::string_view suffix = ".m4a";
    if (path.size() < prefix.size() + suffix.size()) return false;
    if (path.substr(0, prefix.size()) != prefix || path.substr(path.size() - suffix.size()) != suffix) return false;
    const auto generation = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    return Uuid::parse(generation).has_value();
}

} // namespace scrivet
