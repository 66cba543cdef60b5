// The longest take: 20 minutes of chunked recording with a 5,000-entry dictionary, whose recognition
// requests carry prompt terms of realistic or of the greatest length, killed just before its end.
// After the relaunch the take comes back whole (every sample), with its dictionary, and its outbox
// keeps room for the take's own operations.

#include "CoordinatorRig.hpp"

#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Model/ASRRequestIdentity.hpp"
#include "ScrivetCore/Model/ASRSemanticOperation.hpp"
#include "ScrivetCore/Support/Hashing.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>

namespace scrivet {
namespace {

using testing::activateAndScan;
using testing::CoordinatorRig;
using namespace std::chrono_literals;

const std::string longTakeKey = "3c9e8d7f-1a2b-4c5d-9e0f-a1b2c3d4e5f6";
constexpr std::size_t takeSeconds = 1200;
constexpr std::size_t chunkSeconds = 25; // the shortest chunk: the most recognition requests
constexpr std::size_t tailSamples = 8'000; // the half second recorded just before the kill

// A user's dictionary of 5,000 entries: people (accented names), postal addresses and companies,
// drawn from fixed lists so that every run makes the same one.
const std::string& fiveThousandEntryDictionary() {
    static const std::string encoded = [] {
        const std::vector<std::string> given{"Éloïse", "Zoë", "François", "Ångström", "José", "Søren", "Chloé",
                                             "Mónica", "Björn", "Thérèse", "Nuño", "Ilse", "Dvořák", "Łukasz"};
        const std::vector<std::string> family{"Nuñez", "Müller", "Lefèvre", "O'Connell", "Østergaard", "Papadopoulos",
                                              "Kowalczyk", "Gonçalves", "Van der Berg", "Häkkinen", "Dupré"};
        const std::vector<std::string> streets{"rue de l'Église", "Königsallee", "Calle de Alcalá", "Strøget",
                                               "avenue des Champs-Élysées", "Praça do Comércio", "Via Garibaldi"};
        const std::vector<std::string> companies{"Société Générale", "Müller & Söhne GmbH", "Nordlys Æsthetik AS",
                                                 "Café Lumière SARL", "Ibérica Logística S.L.", "Łódź Precision sp. z o.o."};
        ManualClock clock;
        UserDictionary dictionary;
        for (std::size_t i = 0; i < 5'000; ++i) {
            const std::string n = std::to_string(i);
            std::string canonical;
            switch (i % 3) {
            case 0: canonical = given[i % given.size()] + " " + family[(i / 3) % family.size()] + " " + n; break;
            case 1: canonical = n + " " + streets[i % streets.size()] + ", " + std::to_string(10'000 + i) + " Lyon"; break;
            default: canonical = companies[i % companies.size()] + " " + n; break;
            }
            dictionary.addManual(canonical, {}, i % 7 == 0, clock);
        }
        return dictionary.encoded();
    }();
    return encoded;
}

// The 16 prompt terms of chunk `n`: the dictionary's canonical forms as written, or stretched to the
// greatest length a request takes (16 of 256 bytes).
std::vector<std::string> promptTerms(std::size_t n, bool longest) {
    static const auto entries = UserDictionary::decode(fiveThousandEntryDictionary()).allShared();
    std::vector<std::string> terms;
    for (std::size_t i = 0; i < 16; ++i) {
        std::string term = (*entries)[(n * 16 + i) % entries->size()].canonical;
        if (longest) term.resize(256, 'e');
        terms.push_back(std::move(term));
    }
    return terms;
}

// The recognition request of one pass over chunk `n`, as the live chunked pipeline records it.
DurableASRRequestSnapshot chunkRequest(std::size_t n, const std::string& phase, const std::string& upload,
                                       bool longest) {
    const std::uint64_t frames = chunkSeconds * 16'000;
    DurableASRRequestSnapshot r;
    r.takeID = longTakeKey;
    r.operationKind = ASRSemanticOperation::chunk(std::int64_t(n), phase);
    r.operationID = *ASRRequestIdentity::operationID(longTakeKey, r.operationKind);
    r.uploadSHA256 = Sha256::hex(upload);
    r.uploadRelativePath = "requests/" + r.uploadSHA256 + ".upload";
    r.contentType = "audio/wav";
    r.engine = "groq";
    r.language = "fr";
    if (phase == "biased") r.promptTerms = promptTerms(n, longest);
    r.durationMs = chunkSeconds * 1'000;
    r.localDay = "2026-12-14";
    r.chunkRange = DurableASRChunkRange{std::int64_t(n), n * frames, frames};
    r.inputDigest = *ASRRequestIdentity::inputDigest(upload, r.contentType, r.engine, r.language, r.prompt,
                                                     r.temperature, r.durationMs, r.localDay, r.operationKind);
    return r;
}

// A rig over the plain file system: the take's files are too long for the fault-injecting one to
// copy at each sync.
std::unique_ptr<CoordinatorRig> plainRig(const std::filesystem::path& base) {
    auto rig = std::make_unique<CoordinatorRig>(true, base);
    rig->plainFs = std::shared_ptr<DurableFs>(&PosixDurableFs::shared(), [](DurableFs*) {});
    rig->restart();
    return rig;
}

// Second `s` of the take: noise with peaks near 0.5 (loud enough to get no recovery gain).
std::vector<float> secondOfAudio(std::size_t s, std::size_t samples = 16'000) {
    std::mt19937 random(static_cast<std::uint32_t>(s * 7919 + 1));
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    std::vector<float> block(samples);
    for (auto& v : block) v = sample(random);
    return block;
}

// The child: records the whole take in one-second buffers while the chunks' recognition requests
// are recorded, has the journal forced after the last half second, says so and is killed.
TEST(LongTakeCrashChild, RecordsTwentyMinutesUntilKilled) {
    const char* base = std::getenv("SCRIVET_LONG_TAKE_BASE");
    const char* terms = std::getenv("SCRIVET_LONG_TAKE_TERMS");
    if (!base || !terms) GTEST_SKIP() << "run by LongTake";
    const bool longest = std::string_view(terms) == "longest";
    const auto held = plainRig(std::filesystem::path(base));
    auto& rig = *held;
    rig.signIn();
    durableState(*rig.coordinator).storageAdmission = rig.admission();
    const auto& dictionary = fiveThousandEntryDictionary();
    const auto session = rig.coordinator->beginCapture(testing::recipeFor(dictionary), dictionary, longTakeKey, nullptr);
    ASSERT_NE(session, nullptr);
    const auto handle = std::dynamic_pointer_cast<DurableTakeOutboxTaskHandle>(session->outboxHandle);
    ASSERT_NE(handle, nullptr);
    const auto record = [&](std::vector<float> samples, std::size_t second) {
        session->record(CaptureAudioEvent{std::move(samples), 1'000'000'000ull * (second + 1)},
                        rig.coordinator->captureReports());
    };
    for (std::size_t s = 0; s < takeSeconds; ++s) {
        record(secondOfAudio(s), s);
        rig.clock.advance(1s);
        if (s % 10 == 9) { // lets the writer keep up
            ASSERT_TRUE(session->writer->hasCommittedManifest());
        }
        if ((s + 1) % chunkSeconds != 0) continue;
        const std::size_t n = s / chunkSeconds;
        for (const std::string phase : {"biased", "unbiased"}) {
            const std::string upload = "RIFF chunk " + std::to_string(n) + " " + phase;
            const auto request = chunkRequest(n, phase, upload, longest);
            if (!handle->beginASR(request, upload, DurableRetryTrigger::automatic)) continue; // no room left
            const auto store = handle->preparedStore();
            store->checkpointResponse(request.operationKind, R"({"text":"Rendez-vous 12 rue de l'Église"})");
            store->checkpointResult(request.operationKind, R"({"text":"Rendez-vous 12 rue de l'Église"})");
        }
    }
    ASSERT_TRUE(session->writer->hasCommittedManifest());
    rig.clock.advance(2s); // the next drain forces the journal and commits the manifest
    record(secondOfAudio(takeSeconds, tailSamples), takeSeconds);
    ASSERT_TRUE(session->writer->hasCommittedManifest());
    ASSERT_FALSE(session->admissionFailure());
    std::ofstream(std::filesystem::path(base) / "progress") << "recorded";
    ::raise(SIGKILL);
}

TEST(LongTake, KilledJustBeforeItsEndItComesBackWithEverySample) {
    std::vector<float> samples;
    samples.reserve(takeSeconds * 16'000 + tailSamples);
    for (std::size_t s = 0; s < takeSeconds; ++s) {
        const auto block = secondOfAudio(s);
        samples.insert(samples.end(), block.begin(), block.end());
    }
    const auto tail = secondOfAudio(takeSeconds, tailSamples);
    samples.insert(samples.end(), tail.begin(), tail.end());
    const std::string wholeWav = WAVEncoder::encode(samples, 16000, 1.0f);
    samples = {};

    struct Case {
        std::string terms;
        bool everyRequestRecorded;
    };
    for (const Case& c : {Case{"realistic", true}, Case{"longest", false}}) {
        SCOPED_TRACE(c.terms + " prompt terms");
        testsupport::TemporaryDirectory scratch;
        const pid_t child = testsupport::spawnTest(
            "LongTakeCrashChild.RecordsTwentyMinutesUntilKilled",
            {"SCRIVET_LONG_TAKE_BASE=" + scratch.path().string(), "SCRIVET_LONG_TAKE_TERMS=" + c.terms});
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ASSERT_TRUE(std::filesystem::exists(scratch.path() / "progress")) << "the child did not record the take";

        const auto held = plainRig(scratch.path());
        auto& rig = *held;
        // The scan reads and checks 38 MB of audio: minutes under a sanitizer on a loaded machine.
        activateAndScan(rig, false, std::chrono::minutes(10));
        const auto entry = rig.coordinator->entry(longTakeKey);
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry->wav);
        EXPECT_EQ(entry->wav->size(), wholeWav.size());
        EXPECT_TRUE(*entry->wav == wholeWav) << "the recovered audio differs from what was recorded";
        EXPECT_EQ(entry->dictionaryData, fiveThousandEntryDictionary());
        const auto& rows = rig.store->history.value();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.front().durabilityState, HistoryItem::DurabilityState::queued);
        EXPECT_DOUBLE_EQ(rows.front().duration.value_or(0), takeSeconds + 0.5);

        const auto outbox = std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(entry->outbox);
        ASSERT_NE(outbox, nullptr);
        const auto manifest = outbox->snapshot();
        std::size_t requests = 0;
        for (const auto& [kind, checkpoint] : manifest.operations) requests += checkpoint.request ? 1 : 0;
        const std::size_t chunkRequests = 2 * takeSeconds / chunkSeconds;
        const std::size_t bytes = dumpJson(Json(manifest)).size();
        ::testing::Test::RecordProperty(c.terms + "OutboxBytes", std::to_string(bytes));
        ::testing::Test::RecordProperty(c.terms + "Requests", std::to_string(requests));
        if (c.everyRequestRecorded) {
            EXPECT_EQ(requests, chunkRequests);
        } else {
            EXPECT_GT(requests, chunkRequests / 3);
            EXPECT_LT(requests, chunkRequests);
        }
        // Whatever the requests took, the take's own operations still have their room.
        EXPECT_LE(bytes + DurableTakeOutboxFileStore::takeLevelReserveBytes,
                  DurableTakeOutboxFileStore::maximumManifestJSONBytes);
    }
}

} // namespace
} // namespace scrivet
