// The hosted-backend modes run as the "scrivet" program, one child process per case, against the
// in-process test backend named by a ".env" file in the child's working folder; the child's home and
// XDG folders point at an empty folder that must stay empty. Also the sample decoding of replayed
// files, checked against Python's wave module.

#include "ScrivetMac/DevModes/BackendCLIRunner.hpp"

#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetMac/DevModes/CanonicalWAVCheck.hpp"
#include "ScrivetMac/App/ProcessEntry.hpp"
#include "ScrivetProcess.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestBackend/TestBackendAuth.hpp"
#include "Support/TestBackend/TestBackendCleanup.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <stdexcept>

using namespace scrivet;
using namespace scrivet::test;
using scrivet::testsupport::ProcessRun;
using scrivet::testsupport::TemporaryDirectory;

namespace {

constexpr const char* email = "dev@example.com";
// `run` searches both streams of each child for this text, so it must not be a word that normal
// output could contain.
constexpr const char* password = "hunter2-Pa55word";

// `bursts` seconds of tone, each between half-second silences.
std::vector<float> speechLikeSamples(int bursts = 1) {
    // At 16,000 samples a second the length is 8000 plus 24,000 per burst: one burst gives 32,000
    // samples or 2.0 s, six give 152,000 or 9.5 s. The tests below expect these durations, so they
    // change with this function.
    std::vector<float> pcm(8000, 0.0f);
    for (int burst = 0; burst < bursts; ++burst) {
        for (std::size_t i = 0; i < 16000; ++i)
            pcm.push_back(0.25f * float(std::sin(double(i) * 2.0 * 3.14159265 * 330.0 / 16000.0)));
        pcm.resize(pcm.size() + 8000, 0.0f);
    }
    return pcm;
}

std::string speechLikeTone() { return WAVEncoder::encode(speechLikeSamples(), 16000, 1.0f); }

// Python's wave module writes the files and reports the frames it reads back from each.
constexpr const char* waveWriter = R"(
import json, os, struct, sys, wave
folder = sys.argv[1]
files = {
    "empty.wav": (16000, 1, []),
    "ramp.wav": (16000, 1, [-32768, -32767, -1, 0, 1, 255, 256, -256, 12345, -12345, 32767]),
    "at8k.wav": (8000, 1, [0, 1000, -1000, 0]),
    "stereo.wav": (16000, 2, [0, 0, 1000, -1000]),
}
frames = {}
for name, (rate, channels, values) in files.items():
    path = os.path.join(folder, name)
    with wave.open(path, "wb") as out:
        out.setnchannels(channels); out.setsampwidth(2); out.setframerate(rate)
        out.writeframes(struct.pack("<%dh" % len(values), *values))
    with wave.open(path, "rb") as back:
        data = back.readframes(back.getnframes())
        frames[name] = list(struct.unpack("<%dh" % (len(data) // 2), data))
print(json.dumps(frames))
)";

std::string bytesOf(const std::filesystem::path& path) { return testsupport::fileText(path); }

TEST(DecodeWAV, SamplesMatchPythonsWaveModuleAndShortOrOddDataIsHandled) {
    TemporaryDirectory folder;
    const auto frames = nlohmann::json::parse(testsupport::runPythonSource(waveWriter, {folder.path().string()}).out);
    const auto expected = [&](const char* name) {
        std::vector<float> samples;
        // The divisor is a power of two, so each 16-bit value divides without rounding and the
        // cases can compare floats with plain equality.
        for (const auto& v : frames[name]) samples.push_back(float(v.get<int>()) / 32768.0f);
        return samples;
    };
    const std::string ramp = bytesOf(folder.path() / "ramp.wav");
    const std::string empty = bytesOf(folder.path() / "empty.wav");
    // The byte counts in the cases rest on this: the empty file is exactly the 44-byte header, so
    // 45 and 46 bytes mean one and two bytes of samples.
    ASSERT_EQ(empty.size(), 44u);

    // The 46-byte case adds the bytes 00 80, little-endian for -32768, which becomes -1.0. Its
    // string is built with an explicit length because a plain literal would end at the zero byte.
    const struct {
        const char* name;
        std::string data;
        std::vector<float> samples;
    } cases[] = {
        {"python's file", ramp, expected("ramp.wav")},
        {"a trailing odd byte is dropped", ramp + '\x7f', expected("ramp.wav")},
        {"header only", empty, {}},
        {"45 bytes: half a sample", empty + '\x01', {}},
        {"46 bytes: one sample", empty + std::string("\x00\x80", 2), {-1.0f}},
        {"shorter than a header", empty.substr(0, 30), {}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(BackendCLIRunner::decodeWAV(c.data), c.samples) << c.name;

    const auto samples = BackendCLIRunner::decodeWAV(ramp);
    ASSERT_EQ(samples.size(), 11u);
    EXPECT_EQ(samples.front(), -1.0f);
    // Both signs share the divisor 32768, so the lowest sample reaches -1.0 and the highest stops
    // just short of 1.0.
    EXPECT_EQ(samples.back(), 32767.0f / 32768.0f);
    EXPECT_LT(samples.back(), 1.0f);
}

TEST(FeedReplay, BlocksOf1600WithOnePauseAfterEachWhenPaced) {
    using namespace std::chrono_literals;
    // Runs one replay and returns its blocks and pauses as text in the order they happened. The
    // samples are numbered 0, 1, 2 and so on, so a lost, repeated or swapped block shows in the
    // comparison with `fed`.
    const auto feed = [](std::size_t count, bool paced, bool sleepsFail) {
        std::vector<float> samples(count);
        for (std::size_t i = 0; i < count; ++i) samples[i] = float(i);
        std::vector<std::string> steps;
        std::vector<float> fed;
        // Left empty for an unpaced run, which `feedReplay` takes to mean no pauses.
        BackendCLIRunner::Sleeper sleeper;
        if (paced) {
            sleeper = [&steps, sleepsFail](std::chrono::nanoseconds pause) {
                // Noted before the throw, so a pause that fails still appears among the steps.
                steps.push_back("sleep " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(pause).count()));
                if (sleepsFail) throw std::runtime_error("interrupted");
            };
        }
        BackendCLIRunner::feedReplay(samples, [&](std::span<const float> block) {
            steps.push_back("block " + std::to_string(block.size()));
            fed.insert(fed.end(), block.begin(), block.end());
        }, sleeper);
        EXPECT_EQ(fed, samples) << "every sample once, in order";
        return steps;
    };
    using Steps = std::vector<std::string>;
    // A block of 1600 samples lasts 100 ms at 16 kHz. The pause keeps that length after a shorter
    // block: 3201 samples are 1600 + 1600 + 1, and the single sample is followed by a full pause.
    EXPECT_EQ(feed(3201, true, false), (Steps{"block 1600", "sleep 100", "block 1600", "sleep 100", "block 1", "sleep 100"}));
    // An exact multiple ends without an empty block, and no samples at all give neither a block
    // nor a pause.
    EXPECT_EQ(feed(3200, true, false), (Steps{"block 1600", "sleep 100", "block 1600", "sleep 100"}));
    EXPECT_EQ(feed(5, true, false), (Steps{"block 5", "sleep 100"}));
    EXPECT_EQ(feed(0, true, false), Steps{});
    EXPECT_EQ(feed(3201, false, false), (Steps{"block 1600", "block 1600", "block 1"}));
    // A failing sleep does not stop the feeding, and the first failure is told once with its error.
    ScopedMemoryLog log;
    // 1700 samples make two blocks, so two sleeps fail, yet one log line is expected.
    EXPECT_EQ(feed(1700, true, true), (Steps{"block 1600", "sleep 100", "block 100", "sleep 100"}));
    const auto lines = log.sink().messages("replay");
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("interrupted"), std::string::npos) << lines[0];
}

// One test account on the test backend, a working folder whose ".env" names it, and an empty home.
struct BackendModes : ::testing::Test {
    // Sets up a complete run: a known user, a ".env" with its password and a one-burst take. Tests
    // that need something missing or wrong write the ".env" again before they start the child.
    BackendModes() {
        auth.addUser(email, password);
        writeEnv(true);
        wav = work.write("take.wav", speechLikeTone()).string();
        // All five name the same folder, so the destructor has one place to look at for anything
        // the child leaves behind.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            environment[name] = home.path().string();
        // The sanitizers' settings of the test run reach the child too.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char* value = std::getenv(name)) environment[name] = value;
    }

    // Runs after each test, so every test on this fixture also checks what its children left on
    // disk. Files are welcome in `outputs`, which is neither of the two folders looked at.
    ~BackendModes() override {
        // Nothing of the session is ever written: no "session.json", no store, no journal.
        EXPECT_TRUE(std::filesystem::is_empty(home.path()));
        // The walk goes into subfolders and lists the folders themselves, so a new directory fails
        // the check below even when it is empty.
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(work.path()))
            names.insert(entry.path().filename().string());
        for (const auto& name : names)
            EXPECT_TRUE(name == ".env" || name.ends_with(".wav")) << name << " appeared in the working folder";
    }

    // Without the password the child stops with status 3 once it needs to sign in, but checks of
    // arguments and files come before that. The file is read by a new process each time, so a
    // change holds from the next `run`.
    void writeEnv(bool withPassword) {
        std::string text = "SUPABASE_URL=" + auth.baseURL() + "\nSUPABASE_ANON_KEY=anon-key\nSCRIVET_TEST_EMAIL=" + email + "\n";
        if (withPassword) text += std::string("SCRIVET_TEST_PASSWORD=") + password + "\n";
        work.write(".env", text);
    }

    ProcessRun run(const std::vector<std::string>& args) const {
        ProcessRun result = testsupport::runScrivet(args, work.path(), environment, outputs.path());
        // The secrets never reach either stream.
        for (const std::string& secret : secrets()) {
            EXPECT_EQ(result.out.find(secret), std::string::npos) << "stdout shows " << secret;
            EXPECT_EQ(result.err.find(secret), std::string::npos) << "stderr shows " << secret;
        }
        return result;
    }

    // The password, the access tokens the backend saw, the refresh tokens it handed out.
    std::vector<std::string> secrets() const {
        // The word "Bearer" catches a printed authorization header whatever its token. The rest
        // comes from the requests recorded so far, so `run` calls this after the child has ended;
        // requests dropped by `clearRequests` no longer count.
        std::vector<std::string> found{password, "Bearer", "refresh-1"};
        for (const auto& request : backend.requests()) {
            const auto authorization = request.header("Authorization");
            if (!authorization) continue;
            found.push_back(*authorization);
            // "Bearer " is seven characters long. The bare token is looked for too, so printing it
            // without its scheme is also caught.
            if (authorization->starts_with("Bearer ")) found.push_back(authorization->substr(7)); // the token
        }
        return found;
    }

    // The one password grant, and every other request bearing that session's token.
    void expectStaticTokenOnEveryRequest() const {
        const auto requests = backend.requests();
        // An ASSERT here leaves this helper, not the test that called it, which goes on after the
        // recorded failure.
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.front().path, "/auth/v1/token");
        EXPECT_EQ(requests.front().query, "grant_type=password");
        std::optional<std::string> bearer;
        // Starts after the sign-in. The first token met becomes the one that all later requests
        // must repeat, a resend after a 401 included.
        for (std::size_t i = 1; i < requests.size(); ++i) {
            EXPECT_NE(requests[i].path, "/auth/v1/token") << "a second sign-in or a refresh";
            const auto authorization = requests[i].header("Authorization");
            ASSERT_TRUE(authorization) << requests[i].path;
            if (!bearer) bearer = authorization;
            EXPECT_EQ(authorization, bearer) << requests[i].path;
        }
        // Fails when the sign-in was the only request, and so also guards the use of `requests[1]`
        // below.
        ASSERT_TRUE(bearer);
        EXPECT_TRUE(auth.userForRequest(requests[1])) << "the signed-in session's token";
        EXPECT_EQ(auth.refreshCount(), 0);
    }

    // Declared before the three fakes because each is built on it; in the reverse order of
    // destruction it goes last of the four.
    TestBackend backend;
    TestAuthBackend auth{backend};
    TestFunctionsBackend functions{backend};
    TestCleanupBackend cleanup{backend};
    TemporaryDirectory home, work, outputs;
    std::map<std::string, std::string> environment;
    std::string wav;
};

TEST_F(BackendModes, CliBackendPrintsItsObjectAndSendsTheStaticTokenEvenAfterARejection) {
    const std::string spoken = "so um we should deploy the new build to staging tonight";
    // The first upload is refused with 401: the one resend carries the same token, nothing refreshes.
    functions.scriptTranscribe({FunctionReply::status(401, "expired"), FunctionReply::transcript(spoken)});
    // The deltas are joined as they come, with no space added: the one between "build" and "to" is
    // part of the first delta.
    cleanup.scriptEnhance({CleanupReply::stream({"So we should deploy the new build ", "to staging tonight."})});

    const ProcessRun result = run({"--cli-backend", wav});
    ASSERT_EQ(result.status, 0) << result.err;
    // Compared byte for byte, so the two-space indent, the keys in alphabetical order and the
    // closing newline are all part of the expected output.
    EXPECT_EQ(result.out, "{\n"
                          "  \"cleaned\": \"So we should deploy the new build to staging tonight.\",\n"
                          "  \"raw\": \"" + spoken + "\",\n"
                          "  \"via\": \"supabase-edge-functions\"\n"
                          "}\n");
    const auto uploads = functions.transcribeCalls();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].request.header("Authorization"), uploads[1].request.header("Authorization"));
    EXPECT_EQ(uploads[0].request.header("apikey"), "anon-key");
    ASSERT_EQ(cleanup.enhanceCalls().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(cleanup.enhanceCalls()[0].body)["mode"], "polished");
    expectStaticTokenOnEveryRequest();
}

TEST_F(BackendModes, CliBackendEngineIsGroqUnlessParakeetIsNamed) {
    // The option is read on either side of `--cli-backend`, and leaving it out gives the same
    // engine as naming groq.
    const struct {
        std::vector<std::string> args;
        const char* provider;
    } cases[] = {
        {{"--cli-backend", wav}, "groq"},
        {{"--engine", "parakeet", "--cli-backend", wav}, "parakeet"},
        {{"--cli-backend", wav, "--engine", "groq"}, "groq"},
    };
    for (const auto& c : cases) {
        // The calls are counted from the recorded requests, so each round clears those of the
        // round before.
        backend.clearRequests();
        const ProcessRun result = run(c.args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(nlohmann::json::parse(result.out)["via"], "supabase-edge-functions");
        const auto uploads = functions.transcribeCalls();
        ASSERT_EQ(uploads.size(), 1u) << c.provider;
        EXPECT_EQ(uploads[0].field("provider"), c.provider) << c.args.back();
    }
}

TEST_F(BackendModes, EnhancePrintsTheModeUsedAndTheTrimmedCleanup) {
    // The cleaned text is trimmed at its ends alone: "  Deploy " and "it." with a newline join to
    // "Deploy it.", the inner space kept. In the third row the first `--mode` sets the mode, while
    // the second stands right after `--enhance` and is therefore the text. A clean-up of blanks
    // alone leaves the label, its space and the newline.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> deltas;
        const char* sentMode;
        std::string line;
    } cases[] = {
        {{"--enhance", "um so deploy it"}, {"  Deploy ", "it.\n"}, "polished", "[polished] Deploy it.\n"},
        {{"--enhance", "um so deploy it", "--mode", "clean"}, {"Deploy it."}, "clean", "[clean] Deploy it.\n"},
        {{"--mode", "structured", "--enhance", "--mode"}, {"- Deploy it"}, "structured", "[structured] - Deploy it\n"},
        {{"--enhance", "um so deploy it", "--mode", "polished"}, {"Deploy it."}, "polished", "[polished] Deploy it.\n"},
        {{"--enhance", "um"}, {" \n ", "\t"}, "polished", "[polished] \n"}, // a blank clean-up
    };
    for (const auto& c : cases) {
        backend.clearRequests();
        cleanup.scriptEnhance({CleanupReply::stream(c.deltas)});
        const ProcessRun result = run(c.args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.line);
        const auto calls = cleanup.enhanceCalls();
        ASSERT_EQ(calls.size(), 1u);
        const auto body = nlohmann::json::parse(calls[0].body);
        EXPECT_EQ(body["mode"], c.sentMode) << c.line;
        // The text is whatever argument follows `--enhance`; for the third row this expects the
        // transcript "--mode".
        EXPECT_EQ(body["rawTranscript"],
                  *std::next(std::ranges::find(c.args, "--enhance")));
        expectStaticTokenOnEveryRequest();
    }
}

TEST_F(BackendModes, EnhanceKeepsItsTokenAfterARejection) {
    cleanup.scriptEnhance({CleanupReply::status(401, "expired"), CleanupReply::stream({"Fine."})});
    const ProcessRun result = run({"--enhance", "fine"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "[polished] Fine.\n");
    EXPECT_EQ(cleanup.enhanceCalls().size(), 2u);
    expectStaticTokenOnEveryRequest();
}

TEST_F(BackendModes, FailuresHaveTheirTextsAndStatuses) {
    TemporaryDirectory pythonFolder;
    testsupport::runPythonSource(waveWriter, {pythonFolder.path().string()});
    const std::string at8k = work.write("at8k.wav", bytesOf(pythonFolder.path() / "at8k.wav")).string();
    const std::string stereo = work.write("stereo.wav", bytesOf(pythonFolder.path() / "stereo.wav")).string();
    const std::string missing = (work.path() / "missing.wav").string();
    const std::string empty = work.write("empty.wav", bytesOf(pythonFolder.path() / "empty.wav")).string();
    // The refusal names the reason and a command to convert the file. `prefix` carries its own
    // space, as in "backend ".
    const auto notCanonical = [](const std::string& prefix, const std::string& path, const std::string& why) {
        return prefix + "error: " + path + " is not a 16 kHz mono 16-bit PCM WAV file with a plain 44-byte header: " +
               why + "\nconvert it with: " + CanonicalWAVCheck::conversionCommand(path) + "\n";
    };
    const std::string needEnvironment = std::string(BackendCLIRunner::environmentMissing) + "\n";

    // The rows without a password also prove the order of the checks: a missing file or a wrong
    // sample rate ends with 2, although the same ".env" would give 3 once the run got as far as
    // signing in. Bad arguments, unreadable files and other formats give 2, while a well-formed
    // file without samples gives 1.
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool withPassword;
        int status;
        std::string err; // the whole text, or its start when it ends with "*"
    } cases[] = {
        {"no file", {"--cli-backend"}, true, 2, "usage: scrivet " + std::string(BackendCLIRunner::backendUsageArguments) + "\n"},
        {"missing file", {"--cli-backend", missing}, false, 2,
         "backend error: cannot read " + missing + ": No such file or directory\n"},
        {"missing file", {"--cli-chunked", missing}, true, 2,
         "chunked error: cannot read " + missing + ": No such file or directory\n"},
        {"no samples", {"--cli-backend", empty}, true, 1, "backend error: no audio: " + empty + " holds a WAV header and no samples\n"},
        {"no samples", {"--cli-chunked", empty}, true, 1, "chunked error: no audio: " + empty + " holds a WAV header and no samples\n"},
        {"unknown engine", {"--cli-chunked", wav, "--engine", "foo"}, true, 2,
         "chunked error: --engine foo is not one of parakeet, groq\nusage: scrivet " +
             std::string(BackendCLIRunner::chunkedUsageArguments) + "\n"},
        {"other rate", {"--cli-backend", at8k}, false, 2,
         notCanonical("backend ", at8k, "the sample rate is 8000 Hz, not 16000 Hz")},
        {"two channels", {"--cli-chunked", stereo}, false, 2,
         notCanonical("chunked ", stereo, "the file has 2 channels, not 1")},
        {"no text", {"--enhance"}, false, 2, "usage: scrivet " + std::string(BackendCLIRunner::enhanceUsageArguments) + "\n"},
        {"no password", {"--cli-backend", wav}, false, 3, needEnvironment},
        {"no password", {"--enhance", "text"}, false, 3, needEnvironment},
    };
    for (const auto& c : cases) {
        writeEnv(c.withPassword);
        const ProcessRun result = run(c.args);
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
    }
    EXPECT_TRUE(backend.requests().empty()) << "refused before any network call";
}

TEST_F(BackendModes, SignInAndBackendFailuresEndWithTheModesErrorLine) {
    const std::string refused = "the service answered with HTTP status 400: Invalid login credentials\n";

    // A wrong password: the sign-in fails before anything else is sent.
    work.write(".env", "SUPABASE_URL=" + auth.baseURL() + "\nSUPABASE_ANON_KEY=anon-key\nSCRIVET_TEST_EMAIL=" + email +
                           "\nSCRIVET_TEST_PASSWORD=not-the-password\n");
    for (const auto& [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--cli-backend", wav}, "backend error: " + refused}, {{"--enhance", "text"}, "enhance error: " + refused}}) {
        backend.clearRequests();
        const ProcessRun result = run(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, err);
        EXPECT_EQ(result.out, "");
        // The password grant is the single request: after its refusal nothing is uploaded and the
        // sign-in is not tried again.
        ASSERT_EQ(backend.requests().size(), 1u);
        EXPECT_EQ(backend.requests()[0].query, "grant_type=password");
    }

    // The right password is needed again so that the next two runs get past the sign-in and fail
    // at the service itself. The body of the reply ends up in the error line.
    writeEnv(true);
    functions.scriptTranscribe({FunctionReply::status(500, "recognizer down")});
    ProcessRun result = run({"--cli-backend", wav});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "backend error: the service answered with HTTP status 500: recognizer down\n");
    EXPECT_EQ(result.out, "");

    cleanup.scriptEnhance({CleanupReply::status(500, "model down")});
    result = run({"--enhance", "text"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "enhance error: the service answered with HTTP status 500: model down\n");
    EXPECT_EQ(result.out, "");
}

// The object's keys in sorted order, and the values a replay reports.
void expectChunkedObject(const ProcessRun& result, const char* engine, bool realtime, double audioSeconds) {
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_TRUE(result.out.ends_with("}\n"));
    // The output opens with a brace, so the first key's newline is at position 1 and the strict
    // comparison with 0 holds from the start.
    std::size_t previous = 0;
    for (const char* key : {"\"audio_seconds\"", "\"cleaned\"", "\"engine\"", "\"mode\"", "\"post_stop_seconds\"",
                            "\"raw\"", "\"realtime\""}) {
        // The newline and the two spaces tie the match to a key at the start of a line. A
        // transcript that contained the same word could not match, since JSON writes a newline
        // inside a string as an escape.
        const std::size_t at = result.out.find(std::string("\n  ") + key + ": ");
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, previous) << key << " out of order";
        previous = at;
    }
    const auto object = nlohmann::json::parse(result.out);
    EXPECT_EQ(object.size(), 7u) << "the seven keys of the chunked object, no \"via\"";
    EXPECT_EQ(object["mode"], "chunked");
    EXPECT_EQ(object["engine"], engine);
    EXPECT_EQ(object["realtime"], realtime);
    // The audio length is samples over 16,000, so callers pass 2.0 for 32,000 samples, 9.5 for
    // 152,000 and 0.05 for 800.
    EXPECT_EQ(object["audio_seconds"].get<double>(), audioSeconds);
    // A whole number of seconds must still be printed as a float such as 0.0, or a reader would
    // see the type change from run to run.
    ASSERT_TRUE(object["post_stop_seconds"].is_number_float());
    EXPECT_GE(object["post_stop_seconds"].get<double>(), 0.0);
}

TEST_F(BackendModes, CliChunkedFinishesAShortTakeAsOneUploadAndPrintsItsObject) {
    const std::string spoken = "so um the short take stays whole";
    functions.scriptTranscribe({FunctionReply::transcript(spoken)});
    cleanup.scriptEnhance({CleanupReply::stream({"The short take ", "stays whole."})});

    const ProcessRun result = run({"--cli-chunked", wav});
    // No options are given: this mode starts with parakeet, while `--cli-backend` starts with
    // groq.
    expectChunkedObject(result, "parakeet", false, 2.0);
    const auto object = nlohmann::json::parse(result.out);
    EXPECT_EQ(object["raw"], spoken);
    EXPECT_EQ(object["cleaned"], "The short take stays whole.");
    // Within the gate nothing is cut: the stop uploads the whole replayed file, encoded anew from
    // the decoded samples.
    const auto uploads = functions.transcribeCalls();
    ASSERT_EQ(uploads.size(), 1u);
    ASSERT_NE(uploads[0].file(), nullptr);
    EXPECT_TRUE(uploads[0].file()->data ==
                WAVEncoder::encode(BackendCLIRunner::decodeWAV(speechLikeTone()), 16000, 1.0f));
    EXPECT_EQ(uploads[0].field("provider"), "parakeet");
    ASSERT_EQ(cleanup.enhanceCalls().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(cleanup.enhanceCalls()[0].body)["mode"], "polished");
    expectStaticTokenOnEveryRequest();
}

TEST_F(BackendModes, CliChunkedCutsChunksWhileFeedingUnderItsOptionsAndEngine) {
    // Six one-second bursts between half-second silences: with a one-second gate and chunks of one
    // to two seconds the session cuts several chunks while the file is fed.
    const std::string burstsWAV = WAVEncoder::encode(speechLikeSamples(6), 16000, 1.0f);
    const std::string bursts = work.write("bursts.wav", burstsWAV).string();
    // All values are seconds. The take lasts 9.5 s, well past the one-second gate, and its
    // silences of 0.5 s are longer than the 0.3 s given here, so there are places to cut.
    const std::vector<std::string> chunking{"--gate", "1", "--silence", "0.3", "--min-chunk", "1", "--max-chunk", "2"};
    const struct {
        std::vector<std::string> extra;
        const char* engine;
    } cases[] = {
        {{}, "parakeet"},
        {{"--engine", "groq"}, "groq"},
        {{"--engine", "parakeet"}, "parakeet"},
    };
    for (const auto& c : cases) {
        backend.clearRequests();
        std::vector<std::string> args{"--cli-chunked", bursts};
        args.insert(args.end(), chunking.begin(), chunking.end());
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProcessRun result = run(args);
        expectChunkedObject(result, c.engine, false, 9.5);
        const auto uploads = functions.transcribeCalls();
        // With chunks of at most 2 s, 9.5 s of audio would need five uploads; asking for three
        // leaves the exact cuts free to move.
        ASSERT_GE(uploads.size(), 3u) << c.engine;
        for (const auto& upload : uploads) {
            EXPECT_EQ(upload.field("provider"), c.engine);
            ASSERT_NE(upload.file(), nullptr);
            EXPECT_LT(upload.file()->data.size(), burstsWAV.size()) << "a chunk, not the whole file";
        }
        EXPECT_FALSE(nlohmann::json::parse(result.out)["raw"].get<std::string>().empty());
        expectStaticTokenOnEveryRequest();
    }
}

TEST_F(BackendModes, CliChunkedPacesTheReplayThroughTheInjectedSleeper) {
    // In process, with a sleeper that only counts: one 100 ms pause per block of 1600 samples.
    const auto replay = [&](std::vector<std::string> args) {
        std::vector<std::chrono::nanoseconds> pauses;
        std::ostringstream out, err;
        SystemClock clock; // outlives the context
        ModeContext context;
        context.args = std::move(args);
        context.out = &out;
        context.err = &err;
        context.workingDirectory = work.path();
        // The HTTP client is the real one, so the requests still reach the test backend through
        // curl.
        context.makeHttpClient = [] { return makeCurlHttpClient(); };
        context.clock = &clock;
        context.sleep = [&pauses](std::chrono::nanoseconds pause) { pauses.push_back(pause); };
        // A braced list is evaluated from left to right, so the mode has finished before the two
        // streams are read.
        const ProcessRun result{runProcess(context), out.str(), err.str()};
        // The expected flag is read from the same arguments, so one lambda serves the paced and
        // the unpaced replay.
        expectChunkedObject(result, "parakeet", CommandLine::has(context.args, "--realtime"), 2.0);
        return pauses;
    };
    // 32,000 samples: 20 blocks.
    const auto paced = replay({"--cli-chunked", wav, "--realtime"});
    EXPECT_EQ(paced, std::vector<std::chrono::nanoseconds>(20, std::chrono::milliseconds(100)));
    EXPECT_TRUE(replay({"--cli-chunked", wav}).empty());
    EXPECT_EQ(functions.transcribeCalls().size(), 2u);

    // The subprocess reports the pacing too.
    const std::string brief = work.write("short.wav", WAVEncoder::encode(std::vector<float>(800, 0.0f), 16000, 1.0f)).string();
    // 800 samples are 0.05 s, less than one block, so a real child has a single pause to wait for.
    const ProcessRun result = run({"--realtime", "--cli-chunked", brief});
    expectChunkedObject(result, "parakeet", true, 0.05);
}

TEST_F(BackendModes, CliChunkedFailuresHaveTheirTextsAndStatuses) {
    // Bad chunk options: refused before any network call, even with the whole environment.
    const std::string usage = "usage: scrivet " + std::string(BackendCLIRunner::chunkedUsageArguments) + "\n";
    // The bound itself is refused, as `--gate 0` shows. The two length rows break the order
    // overlap < minimum <= maximum: 0.25 s of overlap does not fit in 0.1 s, and 5 s exceeds 4 s.
    // The overlap has a value although no option here sets it.
    for (const auto& [args, why] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--cli-chunked", wav, "--gate", "0"}, "--gate 0 is not a number of seconds above 0"},
             {{"--cli-chunked", wav, "--gate", "abc"}, "--gate abc is not a number of seconds above 0"},
             {{"--cli-chunked", wav, "--min-chunk", "0.1", "--max-chunk", "5"},
              "the chunk lengths do not fit together: overlap must be shorter than the minimum chunk (overlap 0.25 s, "
              "--min-chunk 0.1 s, --max-chunk 5 s)"},
             {{"--cli-chunked", wav, "--min-chunk", "5", "--max-chunk", "4"},
              "the chunk lengths do not fit together: minimum chunk must not exceed the maximum chunk (overlap 0.25 s, "
              "--min-chunk 5 s, --max-chunk 4 s)"}}) {
        const ProcessRun result = run(args);
        EXPECT_EQ(result.status, 2) << why;
        EXPECT_EQ(result.err, "chunked error: " + why + "\n" + usage);
        EXPECT_EQ(result.out, "");
    }
    EXPECT_TRUE(backend.requests().empty()) << "refused before any network call";

    // With valid options the run gets as far as the environment, so the missing password now gives
    // 3 instead of 2.
    writeEnv(false);
    ProcessRun result = run({"--cli-chunked", wav});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, std::string(BackendCLIRunner::environmentMissing) + "\n");

    work.write(".env", "SUPABASE_URL=" + auth.baseURL() + "\nSUPABASE_ANON_KEY=anon-key\nSCRIVET_TEST_EMAIL=" + email +
                           "\nSCRIVET_TEST_PASSWORD=not-the-password\n");
    result = run({"--cli-chunked", wav});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "chunked error: the service answered with HTTP status 400: Invalid login credentials\n");
    EXPECT_EQ(result.out, "");
    // Nothing was cleared in this test, so this count covers the earlier runs as well: they sent
    // nothing, and this one sent a single sign-in.
    ASSERT_EQ(backend.requests().size(), 1u);

    writeEnv(true);
    functions.scriptTranscribe({FunctionReply::status(500, "recognizer down")});
    result = run({"--cli-chunked", wav});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "chunked error: the service answered with HTTP status 500: recognizer down\n");
    EXPECT_EQ(result.out, "");
}

} // namespace
