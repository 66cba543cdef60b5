// Clip storage: the path scheme and its ownership test, AAC encoding checked with Debian's ffprobe and
// ffmpeg, the temporary files of encoding, and the upload, download and delete rules against the
// test backend and scripted answers.

#include "ScrivetCore/Store/ClipStorage.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/SpeechAudio.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestBackend/TestBackendAuth.hpp"
#include "Support/TestBackend/TestBackendStorage.hpp"

#include "Support/AccountFakes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>

namespace scrivet {
namespace {

using Kind = ClipStorage::ClipError::Kind;

using testsupport::speechWAV;

// Counts direct entries, subfolders included, so a working folder left behind shows up as well as
// a file. A folder that does not exist makes the iterator throw.
std::size_t fileCount(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// Runs work and returns the kind of the ClipError it throws. status is written only in that case;
// an exception of another type passes through and fails the calling test.
Kind clipErrorKind(const std::function<void()>& work, std::int64_t* status = nullptr) {
    try {
        work();
    } catch (const ClipStorage::ClipError& error) {
        if (status) *status = error.status();
        return error.kind();
    }
    ADD_FAILURE() << "no clip error";
    // The failure is already recorded by now; this value is there only because something must be
    // returned.
    return Kind::encodeFailed;
}

TEST(ClipStoragePaths, GenerationAndLegacyPathsAndTheOwnershipTest) {
    EXPECT_EQ(ClipStorage::generationPath("User-A", "Clip-1", "6F9619FF-8B86-D011-B42D-00C04FC964FF"),
              "clips/user-a/clip-1/6f9619ff-8b86-d011-b42d-00c04fc964ff.m4a");
    EXPECT_EQ(ClipStorage::legacyPath("User-A", "Clip-1"), "clips/user-a/clip-1.m4a");

    const std::string generation = "clips/user-a/clip-1/6f9619ff-8b86-d011-b42d-00c04fc964ff.m4a";
    struct Case {
        std::string path;
        bool owned;
    };
    // The refused rows each spoil one part of an accepted path: letter case, user, clip,
    // generation id, extension or depth.
    const std::vector<Case> cases = {
        {"clips/user-a/clip-1.m4a", true},
        {generation, true},
        {"clips/user-a/clip-1/6F9619ff-8b86-d011-b42d-00c04fc964ff.m4a", false}, // one upper-case letter
        {"clips/User-a/clip-1.m4a", false},
        {"clips/user-a/clip-2.m4a", false},
        {"clips/user-b/clip-1/6f9619ff-8b86-d011-b42d-00c04fc964ff.m4a", false},
        {"clips/user-a/clip-1/not-a-uuid.m4a", false},
        {"clips/user-a/clip-1/.m4a", false},
        {"clips/user-a/clip-1/6f9619ff-8b86-d011-b42d-00c04fc964ff.wav", false},
        {"clips/user-a/clip-1/x/6f9619ff-8b86-d011-b42d-00c04fc964ff.m4a", false},
        {"clips/user-a/clip-1", false},
    };
    // The ids are matched in lower case but the path is taken as it stands, so User-A and CLIP-1
    // own clips/user-a/clip-1.m4a while clips/User-a/clip-1.m4a is refused.
    for (const auto& c : cases) EXPECT_EQ(ClipStorage::isOwnedPath(c.path, "User-A", "CLIP-1"), c.owned) << c.path;
}

TEST(ClipStorageEncoding, ClipIsMonoAACAt16kHzAnd32kbpsAndDecodesToTheInputLength) {
    testsupport::TemporaryDirectory folder;
    constexpr double seconds = 12.5;
    const auto clip = ClipStorage::encodeAAC(speechWAV(seconds), 16000, folder.path());
    ASSERT_TRUE(clip);
    EXPECT_EQ(fileCount(folder.path()), 0u) << "temporary files left behind";

    // The external tools read the clip from a file, kept in a second directory apart from the
    // encoder's own folder.
    testsupport::TemporaryDirectory check;
    const auto file = check.path() / "clip.m4a";
    { std::ofstream(file, std::ios::binary) << *clip; }
    const auto probe = nlohmann::json::parse(
        testsupport::runCommand("ffprobe -v error -show_streams -show_format -of json '" + file.string() + "'").out);
    ASSERT_EQ(probe["streams"].size(), 1u);
    const auto& stream = probe["streams"][0];
    EXPECT_EQ(stream["codec_name"], "aac");
    EXPECT_EQ(stream["channels"], 1);
    // ffprobe writes the sample rate and bit rate as JSON strings but the channel count as a
    // number, hence the quoted value here and the stod below.
    EXPECT_EQ(stream["sample_rate"], "16000");
    const double bitRate = std::stod(stream["bit_rate"].get<std::string>());
    // An encoder only approaches its target rate, so 27,200 to 36,800 bits per second is accepted.
    EXPECT_NEAR(bitRate, 32000, 32000 * 0.15);
    // ffprobe names a whole family of related containers in one comma-separated string, so the
    // name is searched for instead of compared.
    EXPECT_NE(probe["format"]["format_name"].get<std::string>().find("m4a"), std::string::npos);

    // Decoded back, the clip holds the input's samples within one AAC frame (1,024 samples).
    const auto pcm = testsupport::runCommand("ffmpeg -v error -i '" + file.string() + "' -f s16le -ac 1 -ar 16000 -").out;
    // Each s16le mono sample is two bytes. 12.5 seconds should give 200,000 samples, and 198,976
    // to 201,024 pass.
    const auto decoded = static_cast<double>(pcm.size() / 2);
    EXPECT_NEAR(decoded, seconds * 16000, 1024);
}

TEST(ClipStorageEncoding, RecordingsThatGiveNoClipLeaveNoTemporaryFiles) {
    testsupport::TemporaryDirectory folder;
    struct Case {
        std::string name;
        std::string wav;
        double rate;
    };
    // The truncated row stops after 20 bytes, inside the 44-byte header. The NaN row needs its own
    // check in the encoder, because NaN compares false with everything and a test for rate <= 0
    // would let it through.
    const std::vector<Case> cases = {
        {"header without samples", WAVEncoder::encode({}, 16000, 1.0f), 16000},
        {"not a WAV", std::string(4096, 'x'), 16000},
        {"truncated header", speechWAV(1).substr(0, 20), 16000},
        {"no sample rate", speechWAV(1), 0},
        {"not-a-number rate", speechWAV(1), std::nan("")},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ClipStorage::encodeAAC(c.wav, c.rate, folder.path())) << c.name;
        EXPECT_EQ(fileCount(folder.path()), 0u) << c.name;
    }
    // An unwritable folder gives no clip either.
    EXPECT_FALSE(ClipStorage::encodeAAC(speechWAV(1), 16000, folder.path() / "missing"));
}

TEST(ClipStorageDecoding, ClipDecodesToCanonicalWAVOfTheInputLength) {
    testsupport::TemporaryDirectory folder;
    constexpr double seconds = 3.2;
    const auto clip = ClipStorage::encodeAAC(speechWAV(seconds), 16000, folder.path());
    ASSERT_TRUE(clip);
    const auto wav = ClipStorage::decodeAAC(*clip, 16000, folder.path());
    ASSERT_TRUE(wav);
    EXPECT_EQ(fileCount(folder.path()), 0u) << "temporary files left behind";
    // The fixed header of the canonical form, its sizes those of the samples that follow.
    EXPECT_EQ(wav->substr(0, 4), "RIFF");
    EXPECT_EQ(wav->substr(12, 4), "fmt ");
    EXPECT_EQ(wav->substr(36, 4), "data");
    // The header takes 44 bytes and each sample two, so 3.2 seconds should come back as about
    // 51,200 samples.
    const auto samples = (wav->size() - 44) / 2;
    // Wrapping the same samples again must rebuild the same bytes, which also covers the size and
    // rate fields that the tag checks above leave out.
    EXPECT_EQ(*wav, WAVEncoder::wrapPCM16(wav->substr(44), 16000));
    EXPECT_NEAR(static_cast<double>(samples), seconds * 16000, 1024);
}

TEST(ClipStorageDecoding, BytesThatAreNoClipGiveNothingAndLeaveNoTemporaryFiles) {
    testsupport::TemporaryDirectory folder;
    testsupport::TemporaryDirectory other;
    // A real clip is needed so that the half clip, the zero rate and the playlist row fail for
    // their own reason and not because the audio was bad from the start.
    const auto clip = ClipStorage::encodeAAC(speechWAV(1), 16000, folder.path());
    ASSERT_TRUE(clip);
    { std::ofstream(other.path() / "other.m4a", std::ios::binary) << *clip; }
    struct Case {
        std::string name;
        std::string bytes;
        int rate;
    };
    // The playlist names a valid clip that does exist in the other directory, so a decoder that
    // followed the reference would return audio and fail the row. The WAV row likewise holds good
    // audio in the wrong container.
    const std::vector<Case> cases = {
        {"empty", "", 16000},
        {"noise", std::string(8192, '\x5a'), 16000},
        {"the clip's first half", clip->substr(0, clip->size() / 2), 16000},
        {"no sample rate", *clip, 0},
        {"a WAV, not a clip", speechWAV(1), 16000},
        {"a playlist naming another file", "#EXTM3U\n#EXTINF:1,\n" + (other.path() / "other.m4a").string() + "\n", 16000},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ClipStorage::decodeAAC(c.bytes, c.rate, folder.path())) << c.name;
        EXPECT_EQ(fileCount(folder.path()), 0u) << c.name;
    }
    EXPECT_FALSE(ClipStorage::decodeAAC(*clip, 16000, folder.path() / "missing"));
}

TEST(ClipStorageEncoding, ConcurrentEncodingsInOneFolderDoNotCollide) {
    testsupport::TemporaryDirectory folder;
    // Shared by reference between the four tasks, so it is declared before them and outlives the
    // vector that holds them.
    const std::string wav = speechWAV(2);
    std::vector<Task<std::optional<std::string>>> encodings;
    for (int i = 0; i < 4; ++i)
        encodings.emplace_back([&](CancelToken) { return ClipStorage::encodeAAC(wav, 16000, folder.path()); });
    std::optional<std::string> first;
    for (auto& encoding : encodings) {
        // Encodings that shared a temporary name could overwrite or delete each other's files,
        // which would show here as a missing clip or below as a different size.
        auto clip = encoding.value();
        ASSERT_TRUE(clip);
        if (!first) first = clip;
        EXPECT_EQ(clip->size(), first->size()); // the same input gives the same clip
    }
    EXPECT_EQ(fileCount(folder.path()), 0u);
}

// The converter writes its output readable by all; both files hold the user's voice, so they go
// through a folder only the user can enter. A stand-in converter answers with that folder's mode.
TEST(ClipStorageEncoding, TheVoiceIsConvertedInAFolderOnlyTheUserCanEnter) {
    testsupport::TemporaryDirectory folder;
    testsupport::TemporaryDirectory tools;
    // The script sets its own PATH because the test's PATH will hold nothing but the tools
    // directory, and stat, dirname and touch must still be found. The empty loop leaves the last
    // argument, the output path, in last. The extra log file means that deleting just the known
    // input and output would not empty the folder.
    const auto ffmpeg = tools.write("ffmpeg", "#!/bin/sh\nPATH=/usr/bin:/bin\nfor last; do :; done\n"
                                              "stat -c %a \"$(dirname \"$last\")\" > \"$last\"\n"
                                              "touch \"$(dirname \"$last\")/ffmpeg2pass-0.log\"\n");
    std::filesystem::permissions(ffmpeg, std::filesystem::perms::owner_all);
    const char* saved = std::getenv("PATH");
    // Copied before PATH is changed, since setenv may invalidate the pointer getenv returned.
    const std::string old = saved ? saved : "";
    ::setenv("PATH", tools.path().c_str(), 1);
    const auto clip = ClipStorage::encodeAAC(speechWAV(1), 16000, folder.path());
    const auto decoded = ClipStorage::decodeAAC("not checked by the stand-in", 16000, folder.path());
    ::setenv("PATH", old.c_str(), 1);
    EXPECT_EQ(clip, "700\n");
    ASSERT_TRUE(decoded);
    // decodeAAC puts a 44-byte WAV header before what the converter wrote; the four bytes after it
    // count as two samples.
    EXPECT_EQ(decoded->substr(44), "700\n");
    EXPECT_EQ(fileCount(folder.path()), 0u) << "the folder and what the converter left in it stay behind";
}

// Runs ClipStorage over real HTTP against the test backend. SetUp signs a user in, hands the
// session to a SessionManager and builds the SupabaseSync that the storage calls go through, so
// requests carry a session the backend itself issued.
class ClipStorageWire : public ::testing::Test {
protected:
    void SetUp() override {
        auth.addUser("ada@x", "pw", "user-1");
        auto session = SupabaseAuth({auth.baseURL(), "anon"}, http, clock).signInWithPassword("ada@x", "pw");
        manager = std::make_shared<SessionManager>(nullptr, session, nullptr, clock, nullptr, nullptr);
        sync = std::make_unique<SupabaseSync>(SupabaseConfig{auth.baseURL(), "anon"}, manager, http, clock);
    }
    // Counts requests the backend has recorded since the last clearRequests; without that call the
    // sign-in from SetUp is counted too.
    std::size_t requestsWith(const std::string& method) const {
        std::size_t n = 0;
        for (const auto& request : backend.requests()) n += request.method == method;
        return n;
    }
    // Declaration order matters: auth is built on backend, and storage on both, so the backend
    // must come first and is destroyed last.
    test::TestBackend backend;
    test::TestAuthBackend auth{backend};
    test::TestStorageBackend storage{backend, auth, {"clips"}};
    std::shared_ptr<HttpClient> http = makeCurlHttpClient();
    ManualClock clock;
    std::shared_ptr<SessionManager> manager;
    std::unique_ptr<SupabaseSync> sync;
};

TEST_F(ClipStorageWire, AnExistingObjectCountsOnlyWithIdenticalBytes) {
    const std::string path = ClipStorage::generationPath("user-1", "clip-1", "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    const std::string bytes(50'000, '\x5a');
    ClipStorage::upload(bytes, path, *sync);
    EXPECT_EQ(storage.object("user-1", path), bytes);
    EXPECT_EQ(storage.contentType("user-1", path), "audio/mp4");

    // A retry of the same clip meets the stored object: one POST refused, one GET, done.
    backend.clearRequests();
    ClipStorage::upload(bytes, path, *sync);
    EXPECT_EQ(requestsWith("POST"), 1u);
    EXPECT_EQ(requestsWith("GET"), 1u);
    // Without the x-upsert header the POST does not ask the server to overwrite, and that is what
    // makes the second upload meet a refusal.
    EXPECT_FALSE(backend.requests().front().header("x-upsert"));

    // Different bytes under the same path fail and never replace the stored clip.
    EXPECT_EQ(clipErrorKind([&] { ClipStorage::upload(bytes + "!", path, *sync); }), Kind::uploadFailed);
    EXPECT_EQ(storage.object("user-1", path), bytes);

    EXPECT_EQ(ClipStorage::download(path, *sync), bytes);
    ClipStorage::deleteObject(path, *sync);
    ClipStorage::deleteObject(path, *sync); // already gone: still a success
    EXPECT_FALSE(storage.object("user-1", path));
    std::int64_t status = 0;
    EXPECT_EQ(clipErrorKind([&] { ClipStorage::download(path, *sync); }, &status), Kind::downloadRejected);
    // The test backend answers 400 for a missing object, while the scripted test below uses 404;
    // the error carries whichever status arrived.
    EXPECT_EQ(status, 400);
}

TEST(ClipStorageScripted, RefusalsBecomeClipErrorsAndOtherErrorsPassUnchanged) {
    auto tokens = std::make_shared<test::FakeTokens>();
    // The client's lambda holds this by reference, so each assignment below changes the replies
    // from then on. It must be set before the first request, as calling an empty std::function
    // throws.
    std::function<HttpResponse(const HttpRequest&)> answer;
    auto http = std::make_shared<test::ScriptedHttpClient>([&](const HttpRequest& r) { return answer(r); });
    ManualClock clock;
    SupabaseSync sync{{"https://backend.test", "anon"}, tokens, http, clock};
    const std::string path = "clips/u/c.m4a";

    // 409, then the GET of the stored object answers 404.
    answer = [](const HttpRequest& r) { return test::reply(r.method == "POST" ? 409 : 404, "{}"); };
    EXPECT_EQ(clipErrorKind([&] { ClipStorage::upload("abc", path, sync); }), Kind::uploadFailed);
    // 409 with the same bytes stored: success without a second POST.
    answer = [](const HttpRequest& r) { return test::reply(r.method == "POST" ? 409 : 200, "abc"); };
    // The client keeps its requests from the earlier step, so the new ones are found by their
    // offset from this count.
    const auto before = http->requests().size();
    ClipStorage::upload("abc", path, sync);
    const auto requests = http->requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].method, "POST");
    EXPECT_EQ(requests[before + 1].method, "GET");
    EXPECT_EQ(requests[before].url, "https://backend.test/storage/v1/object/clips/u/c.m4a");

    answer = [](const HttpRequest&) { return test::reply(500, "down"); };
    EXPECT_EQ(clipErrorKind([&] { ClipStorage::upload("abc", path, sync); }), Kind::uploadFailed);
    // A refused delete is reported with the same kind as a refused upload.
    EXPECT_EQ(clipErrorKind([&] { ClipStorage::deleteObject(path, sync); }), Kind::uploadFailed);

    // The same 404 means two things: download reports it as a rejection with its status, while
    // deleteObject accepts it because the object is gone either way.
    answer = [](const HttpRequest&) { return test::reply(404, R"({"error":"not_found"})"); };
    std::int64_t status = 0;
    EXPECT_EQ(clipErrorKind([&] { ClipStorage::download(path, sync); }, &status), Kind::downloadRejected);
    EXPECT_EQ(status, 404);
    ClipStorage::deleteObject(path, sync); // a missing object is deleted

    // The token source's error reaches the caller unchanged.
    tokens->accessError = std::make_exception_ptr(ScrivetError::cancelled());
    // The inner catch compares the error's value and rethrows it, so that EXPECT_THROW can check
    // the type as well. A ClipError wrapped around the token error would not be the ScrivetError
    // expected here.
    EXPECT_THROW(
        try { ClipStorage::upload("abc", path, sync); } catch (const ScrivetError& e) {
            EXPECT_EQ(e, ScrivetError::cancelled());
            throw;
        },
        ScrivetError);
}

} // namespace
} // namespace scrivet
