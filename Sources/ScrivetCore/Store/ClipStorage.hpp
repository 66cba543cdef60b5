#pragma once
// Take recordings as small AAC clips: encoding through the FFmpeg program, the clips' storage paths
// and the test that a path belongs to a user and clip, and moving clips to, from and out of the
// account's object storage.

#include "ScrivetCore/Support/Concurrency.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

class SupabaseSync;

// Thread safety: stateless; every function may run on any thread at once (encodings use uniquely
// named temporary files).
struct ClipStorage {
    // The errors of clip work.
    class ClipError : public std::exception {
    public:
        enum class Kind { downloadRejected, encodeFailed, uploadFailed, invalidOwnedPath };
        static ClipError downloadRejected(std::int64_t status) { return ClipError(Kind::downloadRejected, status); }
        static ClipError encodeFailed() { return ClipError(Kind::encodeFailed, 0); }
        static ClipError uploadFailed() { return ClipError(Kind::uploadFailed, 0); }
        static ClipError invalidOwnedPath() { return ClipError(Kind::invalidOwnedPath, 0); }

        Kind kind() const { return kind_; }
        // The storage's status for downloadRejected, else 0.
        std::int64_t status() const { return status_; }
        const char* what() const noexcept override;
        bool operator==(const ClipError& other) const { return kind_ == other.kind_ && status_ == other.status_; }

    private:
        ClipError(Kind kind, std::int64_t status) : kind_(kind), status_(status) {}
        Kind kind_;
        std::int64_t status_;
    };

    // The encoder's settings: MPEG-4 AAC in an .m4a file, one channel, 32,000 bit/s.
    static constexpr std::int64_t bitRate = 32'000;
    static constexpr int channels = 1;

    // The AAC clip of a WAV recording at `sampleRate` (callers pass 16,000), or nothing when the
    // recording has no samples, cannot be read or the encoder fails. Never throws. The source and the
    // target go through a new folder in `temporaryFolder` that only the user can read, removed again
    // in every case.
    static std::optional<std::string> encodeAAC(std::string_view wav, double sampleRate);
    static std::optional<std::string> encodeAAC(std::string_view wav, double sampleRate,
                                                const std::filesystem::path& temporaryFolder);

    // Decoding a clip read back from the disk or the storage, whose bytes may be damaged or hostile:
    // at most `decodeMaxSeconds` of audio come out, and a decoder still running after
    // `decodeTimeLimit` is killed.
    static constexpr int decodeMaxSeconds = 1800;
    static constexpr std::chrono::seconds decodeTimeLimit{60};

    // The canonical WAV (16-bit mono at `sampleRate`, callers pass 16,000) of an AAC clip, or nothing
    // when the clip is empty, cannot be decoded, holds no samples or the decoder fails or overruns its
    // time. Never throws. Temporary files as for encodeAAC.
    static std::optional<std::string> decodeAAC(std::string_view clip, int sampleRate);
    static std::optional<std::string> decodeAAC(std::string_view clip, int sampleRate,
                                                const std::filesystem::path& temporaryFolder);

    // Stores the clip under `path` without replacing an existing object. When the storage answers
    // that the object exists (400 or 409), the stored bytes are fetched: the same SHA-256 means an
    // earlier attempt stored this clip and the upload counts as done; anything else throws
    // uploadFailed, as does any other refusal. Token and transport errors pass unchanged.
    static void upload(std::string data, std::string_view path, const SupabaseSync& storage, CancelToken token = {});
    // The stored bytes; a refusal throws downloadRejected with the storage's status.
    static std::string download(std::string_view path, const SupabaseSync& storage, CancelToken token = {});
    // Removes the object; succeeds when it is gone, also when it was missing; a refusal throws
    // uploadFailed.
    static void deleteObject(std::string_view path, const SupabaseSync& storage, CancelToken token = {});

    // "clips/<user>/<clip>/<generation>.m4a", lower-cased.
    static std::string generationPath(std::string_view userId, std::string_view clipID, std::string_view generationID);
    // "clips/<user>/<clip>.m4a", lower-cased: one object per clip, the older scheme.
    static std::string legacyPath(std::string_view userId, std::string_view clipID);
    // Whether `path` is the legacy path or a generation path (its generation part a UUID) of that user
    // and clip. A path with any upper-case letter is refused.
    static bool isOwnedPath(std::string_view path, std::string_view userId, std::string_view clipID);
};

} // namespace scrivet
