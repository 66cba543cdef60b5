// The take folders of the realtime route: synced writes and what a reader finds after them (Python's
// json included), a writer killed at each step, the sidecars, the folder rule and the orphan sweep.

#include "ScrivetMac/Realtime/MacSonioxCheckpointStore.hpp"

#include "ScrivetCore/Support/Json.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <variant>

namespace scrivet {
namespace {

namespace fs = std::filesystem;
using testsupport::fileText;
using testsupport::TemporaryDirectory;
using WriteStep = MacSonioxCheckpointStore::WriteStep;

constexpr std::string_view takeID = "6F1C2D3E-4B5A-4C6D-8E7F-A1B2C3D4E5F6";

// Builds a valid record with a chosen disposition. The default session name has letters outside
// ASCII, so that records carry multi-byte text through the JSON and back.
SonioxDurableCheckpoint record(SonioxTerminalDisposition terminal, std::string session = "sess-Zoë-Łódź") {
    SonioxDurableCheckpoint c;
    c.routeConfigVersion = 3;
    c.sessionReferenceId = std::move(session);
    // The same instant that the Python test expects as UTC text.
    c.keyExpiry = Date{} + std::chrono::seconds(1'765'000'000);
    c.maxSessionDuration = 3570;
    c.terminal = terminal;
    // Only the fallback disposition carries a reason; in the other records the field stays unset.
    if (terminal == SonioxTerminalDisposition::fellBackToGroq) c.fallbackReason = SonioxFailure::eosTimeout;
    c.chunkPlan.recipeVersion = 2;
    // The end is exclusive: samples 0 to 479,999, which at 16,000 a second is 30 seconds.
    c.chunkPlan.entries.push_back({.sequence = 0, .startSample = 0, .endSampleExclusive = 480'000, .sampleRate = 16'000});
    return c;
}

// A support folder with "soniox-takes" in it, and the store of one take there.
struct TakeFolder {
    // The paths below are each derived from the one before, so the order of declaration matters.
    // Only the temporary root exists at first; the store has to create the rest.
    TemporaryDirectory root;
    fs::path support = root.path() / "Velmora";
    fs::path takes = support / "soniox-takes";
    fs::path directory = takes / std::string(takeID);
    fs::path checkpoint = directory / "checkpoint.json";
    MacSonioxCheckpointStore store{directory};

    // An absent file gives nullopt, while an empty or torn one makes the parser throw. The kill
    // test relies on that difference.
    std::optional<SonioxDurableCheckpoint> onDisk() const {
        if (!fs::exists(checkpoint)) return std::nullopt;
        return parseJson(fileText(checkpoint)).get<SonioxDurableCheckpoint>();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(directory)) out.push_back(entry.path().filename().string());
        // A directory listing has no defined order, so it is sorted for comparison. Listing every
        // name also exposes a temporary file left behind by a write.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(CheckpointStore, RewritesLeaveOneFileWithTheLastRecordThatPythonReads) {
    TakeFolder take;
    // Constructing a store creates nothing on disk.
    ASSERT_FALSE(fs::exists(take.takes));
    ASSERT_TRUE(take.store.persist(record(SonioxTerminalDisposition::streaming)));
    auto last = record(SonioxTerminalDisposition::fellBackToGroq, "sess-2");
    last.finalTextSidecar = std::string(MacSonioxCheckpointStore::floorSidecarName);
    ASSERT_TRUE(take.store.persist(last));
    EXPECT_EQ(take.names(), std::vector<std::string>{"checkpoint.json"});
    EXPECT_EQ(take.onDisk(), last);

    // A second, independent JSON reader checks the key names and value forms. The last printed
    // value shows that a field without a value is left out of the file altogether rather than
    // written as null.
    const auto run = testsupport::runPythonSource(R"(
import json, sys
r = json.load(open(sys.argv[1], encoding="utf-8"))
print(r["terminal"], r["fallbackReason"], r["sessionReferenceId"], r["keyExpiry"], r["finalTextSidecar"],
      r["chunkPlan"]["entries"][0]["endSampleExclusive"], "evidence" in r)
)",
                                                  {take.checkpoint.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "fellBackToGroq eosTimeout sess-2 2025-12-06T05:46:40Z final_text.txt 480000 False\n");
}

TEST(CheckpointStore, AFolderDeletedBetweenWritesComesBackWithItsParents) {
    TakeFolder take;
    ASSERT_TRUE(take.store.syncedWrite("attempted", take.directory / "attempted"));
    // This removes the parent of the take's folder too, so the next write has to recreate both
    // levels.
    fs::remove_all(take.takes);
    ASSERT_TRUE(take.store.persist(record(SonioxTerminalDisposition::streaming)));
    EXPECT_EQ(take.names(), std::vector<std::string>{"checkpoint.json"});
    // The same folder named with a trailing separator.
    const MacSonioxCheckpointStore slashed(take.directory.string() + "/");
    // For std::filesystem a path ending in a separator has an empty filename, and its parent is
    // the folder itself. The check that a file lies in the take's folder must hold for this
    // spelling as well.
    ASSERT_TRUE(slashed.syncedWrite("attempted", take.directory / "attempted"));
    EXPECT_EQ(take.names(), (std::vector<std::string>{"attempted", "checkpoint.json"}));
}

// A streaming record is refused only when the file holds a readable terminal disposition other
// than streaming. Torn bytes or an unknown disposition do not block it, whereas an unknown route
// beside a known disposition does. One terminal record may replace another.
TEST(CheckpointStore, AStreamingRecordNeverReplacesATerminalOne) {
    using enum SonioxTerminalDisposition;
    struct Case {
        std::variant<SonioxTerminalDisposition, const char*> before; // a record written, or the file's bytes
        SonioxTerminalDisposition written;
        bool replaced;
    };
    const Case cases[] = {
        {streaming, streaming, true},
        {streaming, finalizedSoniox, true},
        {fellBackToGroq, deferredToRecovery, true},
        {finalizedSoniox, streaming, false},
        {userCancelled, streaming, false},
        {R"({"terminal":"finalizedSoniox","route":)", streaming, true}, // torn
        {R"({"terminal":"somethingNew","route":"sonioxRealtime"})", streaming, true},
        {R"({"terminal":"lostRace","route":"aRouteOfALaterBuild"})", streaming, false},
    };
    for (const auto& c : cases) {
        TakeFolder take;
        std::string context;
        if (const auto* terminal = std::get_if<SonioxTerminalDisposition>(&c.before)) {
            ASSERT_TRUE(take.store.persist(record(*terminal, "first")));
            context = toRaw(*terminal);
        } else {
            context = std::get<const char*>(c.before);
            // Written past the store, since persist() could not produce such bytes.
            take.root.write(fs::relative(take.checkpoint, take.root.path()), context);
        }
        // Kept as bytes, so that a refused write is shown to have left the file untouched and not
        // merely equal in meaning; some of these files could not be parsed anyway.
        const auto before = fileText(take.checkpoint);
        // A refused record gives false, the same result as a write that failed.
        EXPECT_EQ(take.store.persist(record(c.written, "second")), c.replaced) << context;
        if (c.replaced) {
            EXPECT_EQ(take.onDisk()->terminal, c.written) << context;
            EXPECT_EQ(take.onDisk()->sessionReferenceId, "second") << context;
        } else {
            EXPECT_EQ(fileText(take.checkpoint), before) << context;
        }
    }
}

TEST(CheckpointStore, FailedWritesGiveFalseAndKeepTheOldFile) {
    struct Case {
        const char* name;
        // Runs on a take that already holds a valid record, and returns what the store reported.
        std::function<bool(TakeFolder&)> write;
    };
    const Case cases[] = {
        {"a record that cannot be encoded",
         [](TakeFolder& t) {
             auto bad = record(SonioxTerminalDisposition::finalizedSoniox);
             // JSON has no form for NaN, so the record has to be turned down before the old file
             // is replaced.
             bad.maxSessionDuration = std::nan("");
             return t.store.persist(bad);
         }},
        {"a file outside the take's folder",
         [](TakeFolder& t) { return t.store.syncedWrite("x", t.takes / "checkpoint.json"); }},
        {"a path that climbs out", [](TakeFolder& t) { return t.store.syncedWrite("x", t.directory / ".."); }},
        {"a folder where the file goes",
         [](TakeFolder& t) {
             // A file cannot be renamed over a folder, so the final step of the write fails here.
             fs::create_directories(t.directory / "final_text.txt");
             return t.store.syncedWrite("x", t.directory / "final_text.txt");
         }},
        {"a file where the take's folder goes",
         [](TakeFolder& t) {
             // The old record moves away with its folder and a plain file takes the folder's name,
             // so the store can neither create the folder nor write into it.
             fs::rename(t.directory, t.root.path() / "moved");
             std::ofstream(t.directory) << "not a folder";
             return MacSonioxCheckpointStore(t.directory).persist(record(SonioxTerminalDisposition::streaming));
         }},
    };
    for (const auto& c : cases) {
        TakeFolder take;
        ASSERT_TRUE(take.store.persist(record(SonioxTerminalDisposition::streaming, "old")));
        const auto before = fileText(take.checkpoint);
        EXPECT_FALSE(c.write(take)) << c.name;
        // In the last case the take's path is now a file, and the old record is looked for where
        // it was moved.
        const auto checkpoint = fs::is_directory(take.directory) ? take.checkpoint : take.root.path() / "moved" / "checkpoint.json";
        EXPECT_EQ(fileText(checkpoint), before) << c.name;
        // The write aimed outside the take's folder must not have left its file there.
        EXPECT_FALSE(fs::exists(take.takes / "checkpoint.json")) << c.name;
    }
}

// A writer process killed at a step of a synced write (or by the kernel in the middle of writing the
// temporary file) leaves the old record or the new one, never an empty or torn file.
TEST(CheckpointStore, AWriterKilledAtAnyStepLeavesTheOldOrTheNewRecord) {
    enum class Expect { old, fresh };
    struct Case {
        std::optional<WriteStep> killAt; // absent: killed by SIGXFSZ while writing the temporary file
        bool hadOld;
        std::optional<Expect> expect; // absent: no file
    };
    // The hook runs before the step it is named after: killed at replaceFile the old record is
    // still in place, killed at syncTakesFolder the new one already is. Without an old record, a
    // death before the replacement leaves no checkpoint file at all.
    const Case cases[] = {
        {WriteStep::createDirectory, true, Expect::old},    {WriteStep::replaceFile, true, Expect::old},
        {std::nullopt, true, Expect::old},                  {WriteStep::syncTakesFolder, true, Expect::fresh},
        {WriteStep::syncSupportFolder, true, Expect::fresh}, {WriteStep::finished, true, Expect::fresh},
        {WriteStep::createDirectory, false, std::nullopt},  {std::nullopt, false, std::nullopt},
        {WriteStep::syncTakesFolder, false, Expect::fresh},
    };
    const auto old = record(SonioxTerminalDisposition::streaming, "old");
    // The long session name puts the encoded record far beyond the 64-byte limit used for the
    // mid-write case.
    const auto fresh = record(SonioxTerminalDisposition::finalizedSoniox, std::string(4096, 'n'));
    for (const auto& c : cases) {
        const std::string context = (c.killAt ? std::to_string(static_cast<int>(*c.killAt)) : "mid-write") +
                                    (c.hadOld ? " over a record" : " first write");
        TakeFolder take;
        if (c.hadOld) {
            ASSERT_TRUE(take.store.persist(old));
        }
        // The writer has to be a real process, because a signal that kills it would take the test
        // runner along.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const WriteStep killAt = c.killAt.value_or(WriteStep::finished);
            if (!c.killAt) {
                // The first write past 64 bytes kills the process, as a crash in the write would.
                rlimit noCore{0, 0};
                ::setrlimit(RLIMIT_CORE, &noCore);
                // If the signal were inherited as ignored, the oversized write would return an
                // error instead of killing the process.
                std::signal(SIGXFSZ, SIG_DFL);
            }
            MacSonioxCheckpointStore dying(take.directory, [&](WriteStep s) {
                // The limit is set only here, after the folder exists and before the temporary
                // file is written, so that it strikes within that write.
                if (!c.killAt && s == WriteStep::replaceFile) {
                    rlimit small{64, 64};
                    ::setrlimit(RLIMIT_FSIZE, &small);
                }
                // SIGKILL cannot be caught, so no destructor or cleanup in the writer gets a
                // chance to tidy up.
                if (c.killAt && s == killAt) ::raise(SIGKILL);
            });
            // Should this return, the child exits with 0 and the parent's WIFSIGNALED check fails.
            // Leaving by _exit also keeps the child from running the destructor of its copy of the
            // temporary folder.
            dying.persist(fresh);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << context;
        // The signal tells the intended death from some other crash.
        EXPECT_EQ(WTERMSIG(status), c.killAt ? SIGKILL : SIGXFSZ) << context;
        const auto found = take.onDisk(); // throws on an empty or torn file
        if (!c.expect) {
            EXPECT_FALSE(found) << context;
        } else {
            ASSERT_TRUE(found) << context;
            EXPECT_EQ(*found, *c.expect == Expect::old ? old : fresh) << context;
        }
    }
}

TEST(CheckpointStore, SidecarsReadAsTextWithIllFormedBytesReplaced) {
    struct Case {
        const char* name;
        std::optional<std::string> bytes; // absent: no file
        std::optional<std::string> text;
    };
    // Each ill-formed stretch becomes one U+FFFD and the text around it stays. An empty file gives
    // an empty string, which is not the same as no file. The literals are split because "cd"
    // directly after \xff would be read as more hex digits.
    const Case cases[] = {
        {"accented text", "Zoë wrote to José in Łódź.\n", "Zoë wrote to José in Łódź.\n"},
        {"an empty file", "", ""},
        {"a stray byte", "ab\xff" "cd", "ab\uFFFD" "cd"},
        {"a cut sequence at the end", "caf\xC3", "caf\uFFFD"},
        {"no file", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        TakeFolder take;
        if (c.bytes) {
            ASSERT_TRUE(take.store.syncedWrite(*c.bytes, take.directory / "final_text.txt"));
            // Both sidecars get the same bytes, so that the two readers are held to the same
            // rules.
            ASSERT_TRUE(take.store.syncedWrite(*c.bytes, take.directory / "contextual_text.txt"));
        }
        EXPECT_EQ(take.store.sidecarText(), c.text) << c.name;
        EXPECT_EQ(take.store.contextualSidecarText(), c.text) << c.name;
    }
    TakeFolder take;
    // A folder under the sidecar's name counts as no sidecar.
    fs::create_directories(take.directory / "final_text.txt");
    EXPECT_EQ(take.store.sidecarText(), std::nullopt) << "a folder";
}

// Sets the base folder override while it lives.
struct BaseOverride {
    // The override is shared by the whole process, and the destructor clears it instead of
    // restoring an earlier one. Two of these must therefore not overlap.
    explicit BaseOverride(std::optional<fs::path> base) { MacSonioxCheckpointStore::setBaseDirectoryOverride(std::move(base)); }
    ~BaseOverride() { MacSonioxCheckpointStore::setBaseDirectoryOverride(std::nullopt); }
};

TEST(CheckpointStore, TheBaseFolderIsTheOverrideOrTheSupportFolderAndReadingItCreatesNothing) {
    TemporaryDirectory data;
    const char* previous = std::getenv("XDG_DATA_HOME");
    // Copied, because the pointer from getenv may no longer be valid once the variable is set
    // again.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    EXPECT_EQ(MacSonioxCheckpointStore::baseDirectory(), data.path() / "Velmora" / "soniox-takes");
    EXPECT_EQ(MacSonioxCheckpointStore::forTake(takeID).directory(), data.path() / "Velmora" / "soniox-takes" / std::string(takeID));
    // Asking for the base folder or for a take's store only computes paths.
    EXPECT_TRUE(fs::is_empty(data.path()));
    {
        BaseOverride base(data.path() / "elsewhere");
        EXPECT_EQ(MacSonioxCheckpointStore::forTake(takeID).directory(), data.path() / "elsewhere" / std::string(takeID));
    }
    // With the override gone, the answer comes from the environment again.
    EXPECT_EQ(MacSonioxCheckpointStore::baseDirectory(), data.path() / "Velmora" / "soniox-takes");
    if (saved)
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

TEST(CheckpointStore, DeleteAndWipeRemoveTheirTreesAndIgnoreMissingOnes) {
    TakeFolder take;
    // forTake() and wipeAll() work on the base folder, so it must point into the temporary one
    // before either is called.
    BaseOverride base(take.takes);
    const auto other = MacSonioxCheckpointStore::forTake("0A1B2C3D-0000-4000-8000-000000000001");
    ASSERT_TRUE(take.store.syncedWrite("attempted", take.directory / "attempted"));
    ASSERT_TRUE(other.persist(record(SonioxTerminalDisposition::streaming)));
    take.store.delete_();
    EXPECT_FALSE(fs::exists(take.directory));
    EXPECT_TRUE(fs::exists(other.directory() / "checkpoint.json"));
    // The folder is already gone; a second delete must pass quietly.
    take.store.delete_();
    MacSonioxCheckpointStore::wipeAll();
    EXPECT_FALSE(fs::exists(take.takes));
    // The wipe takes the folder of takes itself but stops below the support folder.
    EXPECT_TRUE(fs::exists(take.support));
    MacSonioxCheckpointStore::wipeAll();
}

// --- Orphan sweep ----------------------------------------------------------------------------------

void setModified(const fs::path& path, Date when) {
    const auto since = when.time_since_epoch();
    // Whole seconds are enough, since the ages in the cases are whole seconds as well.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const timespec times[2] = {{seconds.count(), 0}, {seconds.count(), 0}};
    // Without following links, so that a symlink gets its own time and its target keeps a separate
    // one.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(CheckpointStore, TheSweepDeletesOnlyOldUUIDFoldersWhoseDurableTakeIsGone) {
    enum class Kind { folder, file, symlink };
    enum class Durable { none, folder, file };
    struct Case {
        const char* name;
        Kind kind;
        std::int64_t ageSeconds;
        Durable durable;
        bool survives;
    };
    // A folder must be more than 86,400 seconds old to go: at exactly 86,400 it stays, at 86,401
    // it goes unless something of the same name, folder or file, is among the durable takes. A
    // time in the future (-3,600) keeps it too. UUIDs in lower case count; files, symlinks and
    // other names are never deleted.
    const Case cases[] = {
        {"1C9E0A55-0000-4000-8000-00000000000A", Kind::file, 90 * 86'400, Durable::none, true},
        {"1C9E0A55-0000-4000-8000-00000000000B", Kind::symlink, 90 * 86'400, Durable::none, true},
        {"notes", Kind::folder, 90 * 86'400, Durable::none, true},
        {"1C9E0A55-0000-4000-8000-00000000000C", Kind::folder, 86'400, Durable::none, true},
        {"1C9E0A55-0000-4000-8000-00000000000D", Kind::folder, -3'600, Durable::none, true},
        {"1C9E0A55-0000-4000-8000-00000000000E", Kind::folder, 86'401, Durable::folder, true},
        {"1C9E0A55-0000-4000-8000-00000000000F", Kind::folder, 86'401, Durable::file, true},
        {"1C9E0A55-0000-4000-8000-000000000010", Kind::folder, 86'401, Durable::none, false},
        {"1c9e0a55-0000-4000-8000-000000000011", Kind::folder, 90 * 86'400, Durable::none, false},
    };
    TemporaryDirectory root;
    const fs::path takes = root.path() / "soniox-takes", durable = root.path() / "takes";
    fs::create_directories(durable);
    BaseOverride base(takes);
    const Date now = Date{} + std::chrono::seconds(1'765'000'000);
    for (const auto& c : cases) {
        const fs::path entry = takes / c.name;
        fs::create_directories(root.path() / "target");
        if (c.kind == Kind::file) {
            // The first case is a plain file, so no store has created the folder of takes yet.
            fs::create_directories(takes);
            std::ofstream(entry) << "x";
        } else if (c.kind == Kind::symlink) {
            fs::create_directory_symlink(root.path() / "target", entry);
        } else {
            ASSERT_TRUE(MacSonioxCheckpointStore(entry).persist(record(SonioxTerminalDisposition::finalizedSoniox)));
        }
        if (c.durable == Durable::folder) fs::create_directories(durable / c.name);
        if (c.durable == Durable::file) std::ofstream(durable / c.name) << "x";
        // Last in the loop, because creating the record inside a folder would set its time to the
        // present again.
        setModified(entry, now - std::chrono::seconds(c.ageSeconds));
    }
    // The target is made old as well, so the link cannot owe its survival to a recent target.
    setModified(root.path() / "target", now - std::chrono::days(90));

    const auto outcome = MacSonioxCheckpointStore::sweepOrphans(durable, now);
    // Deleted are the two entries ending in 10 and 11. Kept are C, D, E and F, which are UUID
    // folders that are too recent or still have a durable take. Unknown are the file, the symlink
    // and "notes".
    EXPECT_EQ(outcome, (MacSonioxCheckpointStore::OrphanSweepOutcome{.deleted = 2, .kept = 4, .unknown = 3}));
    // symlink_status looks at the link itself, not at what it points to.
    for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(takes / c.name)), c.survives) << c.name;
    EXPECT_TRUE(fs::exists(root.path() / "target"));
}

TEST(CheckpointStore, ASweepWithoutAListingChangesNothing) {
    TemporaryDirectory root;
    {
        BaseOverride base(root.path() / "soniox-takes");
        // A base folder that does not exist is an ordinary empty result, not a failure.
        EXPECT_EQ(MacSonioxCheckpointStore::sweepOrphans(root.path(), Date{}), MacSonioxCheckpointStore::OrphanSweepOutcome{});
    }
    const auto file = root.write("soniox-takes-file", "x");
    BaseOverride base(file);
    // A base that exists but cannot be listed, here a plain file, is reported as a failed
    // enumeration, and the file stays as it was.
    EXPECT_EQ(MacSonioxCheckpointStore::sweepOrphans(root.path(), Date{}),
              (MacSonioxCheckpointStore::OrphanSweepOutcome{.enumerationFailed = true}));
    EXPECT_EQ(fileText(file), "x");
}

} // namespace
} // namespace scrivet
