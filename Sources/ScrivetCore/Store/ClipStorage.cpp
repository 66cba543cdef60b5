#include "ScrivetCore/Store/ClipStorage.hpp"

#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Audio/FlacEncoder.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Model/DurableOutbox.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace scrivet {

namespace {

const Log& clipLog() {
    static const Log log("com.scrivet.mac", "clips");
    return log;
}

// Runs `arguments` (the program found on PATH) with no input and its output discarded; true when it
// exits with status 0. With a time limit, a program still running then is killed (false).
bool runQuietly(const std::vector<std::string>& arguments,
                std::optional<std::chrono::steady_clock::duration> timeLimit = std::nullopt) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        clipLog().error("event=encoder_unavailable program=" + arguments.front() +
                        " error=" + std::generic_category().message(spawned));
        return false;
    }
    int status = 0;
    if (!timeLimit) {
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return false;
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // The child is polled: a process has no wait with a deadline.
    const auto deadline = std::chrono::steady_clock::now() + *timeLimit;
    for (;;) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ended < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            clipLog().error("event=decoder_timed_out program=" + arguments.front());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Removes the file when it exists; failures are ignored.
void removeQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

std::optional<std::string> encodeWithFiles(std::string_view wav, long rate, const std::filesystem::path& source,
                                           const std::filesystem::path& target) {
    try {
        AtomicFile::write(source, wav);
    } catch (const std::exception& error) {
        clipLog().error(std::string("event=encode_source_unwritable error=") + error.what());
        return std::nullopt;
    }
    const std::vector<std::string> command = {
        "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "wav", "-i", source.string(),
        "-vn", "-map", "0:a:0", "-ac", "1", "-ar", std::to_string(rate), "-c:a", "aac", "-b:a",
        std::to_string(ClipStorage::bitRate), "-f", "ipod", target.string()};
    if (!runQuietly(command)) return std::nullopt;
    try {
        auto bytes = AtomicFile::read(target);
        if (!bytes || bytes->empty()) return std::nullopt;
        return bytes;
    } catch (const std::exception& error) {
        clipLog().error(std::string("event=encode_target_unreadable error=") + error.what());
        return std::nullopt;
    }
}

std::optional<std::string> decodeWithFiles(std::string_view clip, int rate, const std::filesystem::path& source,
                                           const std::filesystem::path& target) {
    try {
        AtomicFile::write(source, clip);
    } catch (const std::exception& error) {
        clipLog().error(std::string("event=decode_source_unwritable error=") + error.what());
        return std::nullopt;
    }
    // Read only as an MP4/M4A file from the local file (no playlist or other format that would reach
    // for other files or the network), written as raw 16-bit samples, never more than the longest
    // allowed take: the header is ours to write.
    const std::int64_t maxBytes = std::int64_t{2} * rate * ClipStorage::decodeMaxSeconds;
    const std::vector<std::string> command = {
        "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-protocol_whitelist", "file", "-f", "mov",
        "-i", source.string(), "-vn", "-map",
        "0:a:0", "-ac", "1", "-ar", std::to_string(rate), "-t", std::to_string(ClipStorage::decodeMaxSeconds),
        "-fs", std::to_string(maxBytes), "-c:a", "pcm_s16le", "-f", "s16le", target.string()};
    if (!runQuietly(command, ClipStorage::decodeTimeLimit)) return std::nullopt;
    std::error_code error;
    const auto size = std::filesystem::file_size(target, error);
    if (error || size < 2 || size > static_cast<std::uintmax_t>(maxBytes)) return std::nullopt;
    try {
        auto pcm = AtomicFile::read(target);
        if (!pcm || pcm->size() < 2) return std::nullopt;
        return WAVEncoder::wrapPCM16(*pcm, rate);
    } catch (const std::exception& caught) {
        clipLog().error(std::string("event=decode_target_unreadable error=") + caught.what());
        return std::nullopt;
    }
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
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    if (error) return std::nullopt;
    return encodeAAC(wav, sampleRate, folder);
}

std::optional<std::string> ClipStorage::encodeAAC(std::string_view wav, double sampleRate,
                                                  const std::filesystem::path& temporaryFolder) {
    if (!std::isfinite(sampleRate) || sampleRate < 1 || sampleRate > 384'000) return std::nullopt;
    // A recording without samples gives no clip; other WAV forms are left to the decoder.
    if (auto parsed = FlacEncoder::parseCanonicalWAV(wav); parsed && parsed->samples.empty()) return std::nullopt;
    const auto source = temporaryFolder / ("clip-src-" + Uuid::random().uppercaseString() + ".wav");
    const auto target = temporaryFolder / ("clip-" + Uuid::random().uppercaseString() + ".m4a");
    std::optional<std::string> clip;
    try {
        clip = encodeWithFiles(wav, std::lround(sampleRate), source, target);
    } catch (const std::exception& caught) {
        clipLog().error(std::string("event=encode_failed error=") + caught.what());
    }
    removeQuietly(source);
    removeQuietly(target);
    return clip;
}

std::optional<std::string> ClipStorage::decodeAAC(std::string_view clip, int sampleRate) {
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    if (error) return std::nullopt;
    return decodeAAC(clip, sampleRate, folder);
}

std::optional<std::string> ClipStorage::decodeAAC(std::string_view clip, int sampleRate,
                                                  const std::filesystem::path& temporaryFolder) {
    if (clip.empty() || sampleRate < 1 || sampleRate > 384'000) return std::nullopt;
    const auto source = temporaryFolder / ("clip-in-" + Uuid::random().uppercaseString() + ".m4a");
    const auto target = temporaryFolder / ("clip-pcm-" + Uuid::random().uppercaseString() + ".raw");
    std::optional<std::string> wav;
    try {
        wav = decodeWithFiles(clip, sampleRate, source, target);
    } catch (const std::exception& caught) {
        clipLog().error(std::string("event=decode_failed error=") + caught.what());
    }
    removeQuietly(source);
    removeQuietly(target);
    return wav;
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
