// The language model cut down to the decoder's words: a small model with known numbers made into the
// engine's binary file, read back, cut, its backoff weights made anew; the cache that keeps the cut
// file, made again when damaged or stale, and the full model when it cannot be made; the app making
// it as its own child process, and children that fail, die, hang or are stopped.
#include "Platform/Linux/Speech/LanguageModelCache.hpp"
#include "Platform/Linux/Speech/LanguageModelChild.hpp"
#include "Platform/Linux/Speech/LanguageModelPruning.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include "Support/KitTesting.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

namespace scrivet {
namespace {

using testsupport::TemporaryDirectory;

// The engine's default log base.
const double log10PerUnit = std::log10(1.0001);

// "c" is the least probable word: cut to two words, it goes with every n-gram it is part of.
constexpr const char* smallModel = R"(\data\
ngram 1=5
ngram 2=6
ngram 3=3

\1-grams:
-99 <s> -0.5
-0.5 </s>
-0.6 a -0.3
-0.7 b -0.2
-0.9 c -0.1

\2-grams:
-0.2 <s> a -0.25
-0.6 <s> c -0.15
-0.3 a b -0.2
-0.5 a c -0.1
-0.1 b </s> -0.3
-0.4 c b -0.1

\3-grams:
-0.1 <s> a b
-0.3 <s> a c
-0.05 a b </s>

\end\
)";

std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct SmallModel {
    TemporaryDirectory folder;
    std::filesystem::path binary = folder.path() / "small.lm.bin";
    SmallModel() { convertArpaToBinaryLanguageModel(folder.write("small.arpa", smallModel), binary); }
};

// The model's n-grams as text ("a b") with their probability and backoff weight.
std::map<std::string, std::pair<double, double>> ngramsOf(const NGramModel& model) {
    std::map<std::string, std::pair<double, double>> ngrams;
    for (const auto& table : model.orders)
        for (std::size_t index = 0; index < table.size(); ++index) {
            std::string text;
            for (std::size_t i = 0; i < table.order; ++i) text += (i ? " " : "") + model.vocabulary[table.ngram(index)[i]];
            ngrams[text] = {table.probabilities[index], table.backoffs[index]};
        }
    return ngrams;
}

NGramModel readAll(const std::filesystem::path& file) {
    return readBinaryLanguageModel(contentsOf(file), log10PerUnit, [](std::string_view, float) { return true; });
}

// The backoff weight that makes a context's distribution sum to one: what its own n-grams leave over
// what the shorter context gives their words.
double renormalised(std::initializer_list<double> own, std::initializer_list<double> shorter) {
    double left = 1, leftShorter = 1;
    for (double p : own) left -= std::pow(10.0, p);
    for (double p : shorter) leftShorter -= std::pow(10.0, p);
    return std::log10(left / leftShorter);
}

// What the cut keeps of the small model (the words a and b): kept probabilities as they were, each
// backoff weight made anew for the n-grams left in its context.
const std::map<std::string, std::pair<double, double>>& cutSmallModel() {
    static const std::map<std::string, std::pair<double, double>> ngrams{
        {"<s>", {-99, renormalised({-0.2}, {-0.6})}},
        {"</s>", {-0.5, 0}},
        {"a", {-0.6, renormalised({-0.3}, {-0.7})}},
        {"b", {-0.7, renormalised({-0.1}, {-0.5})}},
        {"<s> a", {-0.2, renormalised({-0.1}, {-0.3})}},          // "<s> a c" went; b after "a" is a bigram
        {"a b", {-0.3, renormalised({-0.05}, {-0.1})}},           // </s> after "b" is a bigram
        {"b </s>", {-0.1, 0}},
        {"<s> a b", {-0.1, 0}},
        {"a b </s>", {-0.05, 0}},
    };
    return ngrams;
}

void expectNGrams(const std::map<std::string, std::pair<double, double>>& actual,
                  const std::map<std::string, std::pair<double, double>>& expected) {
    std::set<std::string> actualNames, expectedNames;
    for (const auto& [name, values] : actual) actualNames.insert(name);
    for (const auto& [name, values] : expected) expectedNames.insert(name);
    EXPECT_EQ(actualNames, expectedNames);
    for (const auto& [name, values] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end()) continue;
        SCOPED_TRACE(name);
        // The engine keeps its scores as floats in units of its log base, quantized above the unigrams
        // (the log of zero, -99, drifts a little further).
        EXPECT_NEAR(found->second.first, values.first, values.first < -90 ? 0.1 : 1e-3);
        EXPECT_NEAR(found->second.second, values.second, 1e-3);
    }
}

TEST(LanguageModelPruningTest, ReadsTheEnginesBinaryFileAsTheTextItWasMadeFrom) {
    const SmallModel small;
    const auto model = readAll(small.binary);
    EXPECT_EQ(model.vocabulary, (std::vector<std::string>{"<s>", "</s>", "a", "b", "c"}));
    const auto ngrams = ngramsOf(model);
    EXPECT_EQ(ngrams.size(), 14u);
    for (const auto& [name, probability, backoff] : std::vector<std::tuple<std::string, double, double>>{
             {"<s>", -99, -0.5}, {"c", -0.9, -0.1}, {"<s> c", -0.6, -0.15}, {"a c", -0.5, -0.1},
             {"b </s>", -0.1, -0.3}, {"<s> a c", -0.3, 0}, {"a b </s>", -0.05, 0}}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(ngrams.contains(name));
        EXPECT_NEAR(ngrams.at(name).first, probability, probability < -90 ? 0.1 : 1e-3);
        EXPECT_NEAR(ngrams.at(name).second, backoff, 1e-3);
    }
}

TEST(LanguageModelPruningTest, KeepsOnlyTheKeptWordsAndMakesEachContextSumToOneAgain) {
    const SmallModel small;
    auto model = readBinaryLanguageModel(contentsOf(small.binary), log10PerUnit,
                                         [](std::string_view word, float) { return word != "c"; });
    EXPECT_EQ(model.vocabulary, (std::vector<std::string>{"<s>", "</s>", "a", "b"}));
    expectNGrams(ngramsOf(withBackoffsRenormalised(std::move(model))), cutSmallModel());
}

TEST(LanguageModelPruningTest, DropsTheLeastTellingNGramsButKeepsWhatTheLongerOnesHangOn) {
    const SmallModel small;
    struct Case {
        std::size_t kept;
        std::set<std::string> ngrams; // above the unigrams
    };
    // Weighted differences: "<s> a" 0.57, "<s> a b" 0.23, "b </s>" 0.095, "a b" 0.088, "a b </s>" 0.028.
    for (const auto& c : std::vector<Case>{
             {0, {}},
             {1, {"<s> a"}},
             // "<s> a b" hangs on "a b" in the engine's trie: it stays though it tells less than "b </s>".
             {2, {"<s> a", "<s> a b", "a b"}},
             {4, {"<s> a", "<s> a b", "a b", "b </s>"}},
             {5, {"<s> a", "<s> a b", "a b", "b </s>", "a b </s>"}},
             {100, {"<s> a", "<s> a b", "a b", "b </s>", "a b </s>"}}}) {
        SCOPED_TRACE(c.kept);
        auto model = readBinaryLanguageModel(contentsOf(small.binary), log10PerUnit,
                                             [](std::string_view word, float) { return word != "c"; });
        std::set<std::string> kept;
        for (const auto& [name, values] : ngramsOf(withLeastTellingNGramsDropped(std::move(model), c.kept)))
            if (name.find(' ') != std::string::npos) kept.insert(name);
        EXPECT_EQ(kept, c.ngrams);
    }
}

TEST(LanguageModelPruningTest, WritesArpaTextTheEngineReadsBackToTheSameModel) {
    const SmallModel small;
    const auto model = withBackoffsRenormalised(readBinaryLanguageModel(
        contentsOf(small.binary), log10PerUnit, [](std::string_view word, float) { return word != "c"; }));
    std::ostringstream text;
    writeArpa(model, text);
    EXPECT_TRUE(text.str().starts_with("\\data\\\nngram 1=4\nngram 2=3\nngram 3=2\n\n\\1-grams:\n")) << text.str();
    const auto arpa = small.folder.write("cut.arpa", text.str());
    convertArpaToBinaryLanguageModel(arpa, small.folder.path() / "cut.bin");
    expectNGrams(ngramsOf(readAll(small.folder.path() / "cut.bin")), cutSmallModel());
}

TEST(LanguageModelPruningTest, RefusesDamagedFilesWithADecodingError) {
    const SmallModel small;
    const auto bytes = contentsOf(small.binary);
    const auto withByte = [&](std::size_t at, char value) {
        auto copy = bytes;
        copy[at] = value;
        return copy;
    };
    const std::size_t countsAt = 20, wordsAt = bytes.size() - std::string_view("<s>\0</s>\0a\0b\0c\0", 15).size();
    struct Case {
        const char* what;
        std::string bytes;
    };
    for (const auto& c : std::vector<Case>{{"empty", ""},
                                           {"another title", withByte(0, 'X')},
                                           {"order one", withByte(19, 1)},
                                           {"order nine", withByte(19, 9)},
                                           {"more unigrams than the file holds", withByte(countsAt, 100)},
                                           {"no words", withByte(countsAt, 0)},
                                           {"cut short", bytes.substr(0, bytes.size() / 2)},
                                           {"cut in the words", bytes.substr(0, bytes.size() - 3)},
                                           {"a blank in a word", withByte(wordsAt + 1, ' ')},
                                           {"an empty word", withByte(wordsAt + 9, '\0')},
                                           {"a longer tail", bytes + "x"}}) {
        SCOPED_TRACE(c.what);
        try {
            readAll(small.folder.write("damaged.bin", c.bytes));
            ADD_FAILURE() << "read without an error";
        } catch (const ScrivetError& error) {
            EXPECT_TRUE(error.is<ScrivetError::Decoding>()) << error.text();
        }
    }
}

struct CacheFixture {
    SmallModel small;
    ScopedMemoryLog log;
    LanguageModelCache cache{.folder = small.folder.path() / "cache" / "Velmora", .ngrams = 100};
    std::size_t madeCount() {
        std::size_t made = 0;
        for (const auto& message : log.sink().messages())
            if (message.starts_with("event=speech_language_model_made")) ++made;
        return made;
    }
};

TEST(LanguageModelCacheTest, MakesTheCutFileOnceAndLoadsItAfterwards) {
    CacheFixture fixture;
    const auto file = fixture.cache.modelFor(fixture.small.binary, 2);
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, fixture.cache.fileFor(2));
    expectNGrams(ngramsOf(readAll(*file)), cutSmallModel());
    const auto made = contentsOf(*file);
    EXPECT_EQ(fixture.cache.modelFor(fixture.small.binary, 2), file);
    EXPECT_EQ(fixture.madeCount(), 1u);
    // No temporary file is left beside it.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fixture.cache.folder)) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"language-model-2.bin", "language-model-2.key"}));
    EXPECT_EQ(contentsOf(*file), made);
}

TEST(LanguageModelCacheTest, MakesTheFileAgainWhenItOrItsKeyIsDamagedOrStale) {
    struct Case {
        const char* what;
        std::function<void(const LanguageModelCache&, const std::filesystem::path& source)> spoil;
        const char* reason;
    };
    const auto flipByte = [](const std::filesystem::path& file, std::size_t at) {
        auto bytes = contentsOf(file);
        bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    };
    for (const auto& c : std::vector<Case>{
             {"a byte of the file changed",
              [&](const LanguageModelCache& cache, const auto&) { flipByte(cache.fileFor(2), 40); }, "damaged"},
             {"the file cut short",
              [](const LanguageModelCache& cache, const auto&) { std::filesystem::resize_file(cache.fileFor(2), 100); }, "damaged"},
             {"the file emptied",
              [](const LanguageModelCache& cache, const auto&) { std::filesystem::resize_file(cache.fileFor(2), 0); }, "damaged"},
             {"the file gone",
              [](const LanguageModelCache& cache, const auto&) { std::filesystem::remove(cache.fileFor(2)); }, "missing"},
             {"the key gone",
              [](const LanguageModelCache& cache, const auto&) { std::filesystem::remove(cache.keyFor(2)); }, "missing"},
             {"the key's checksum changed",
              [&](const LanguageModelCache& cache, const auto&) {
                  flipByte(cache.keyFor(2), std::filesystem::file_size(cache.keyFor(2)) - 2);
              },
              "damaged"},
             {"the source modified since",
              [](const LanguageModelCache&, const std::filesystem::path& source) {
                  std::filesystem::last_write_time(source, std::filesystem::last_write_time(source) + std::chrono::seconds(5));
              },
              "stale"}}) {
        SCOPED_TRACE(c.what);
        CacheFixture fixture;
        ASSERT_TRUE(fixture.cache.modelFor(fixture.small.binary, 2));
        const auto made = contentsOf(fixture.cache.fileFor(2));
        c.spoil(fixture.cache, fixture.small.binary);
        fixture.log.sink().clear();
        const auto file = fixture.cache.modelFor(fixture.small.binary, 2);
        ASSERT_TRUE(file);
        EXPECT_TRUE(fixture.log.sink().contains(std::string("reason=") + c.reason)) << testing::PrintToString(fixture.log.sink().messages());
        EXPECT_EQ(fixture.madeCount(), 1u);
        EXPECT_EQ(contentsOf(*file), made);
    }
}

TEST(LanguageModelCacheTest, AnotherWordCapOrNGramBudgetIsAnotherFileOrKey) {
    CacheFixture fixture;
    ASSERT_TRUE(fixture.cache.modelFor(fixture.small.binary, 2));
    ASSERT_TRUE(fixture.cache.modelFor(fixture.small.binary, 3));
    EXPECT_EQ(fixture.madeCount(), 2u);
    expectNGrams(ngramsOf(readAll(fixture.cache.fileFor(2))), cutSmallModel());
    EXPECT_EQ(ngramsOf(readAll(fixture.cache.fileFor(3))).size(), 14u);
    const LanguageModelCache fewer{.folder = fixture.cache.folder, .ngrams = 1};
    fixture.log.sink().clear();
    const auto file = fewer.modelFor(fixture.small.binary, 2);
    ASSERT_TRUE(file);
    EXPECT_TRUE(fixture.log.sink().contains("reason=stale"));
    EXPECT_EQ(ngramsOf(readAll(*file)).size(), 5u); // the four unigrams and "<s> a"
}

TEST(LanguageModelCacheTest, SaysWhyWhenTheFileCannotBeMade) {
    CacheFixture fixture;
    struct Case {
        const char* what;
        std::filesystem::path folder;
        std::filesystem::path source;
    };
    const auto blocker = fixture.small.folder.write("a-file", "not a folder");
    const auto notAModel = fixture.small.folder.write("text.lm", "\\data\\\nngram 1=1\n");
    for (const auto& c : std::vector<Case>{{"a folder under a file", blocker / "Velmora", fixture.small.binary},
                                           {"a source that is missing", fixture.cache.folder, fixture.small.folder.path() / "none"},
                                           {"a source in another format", fixture.cache.folder, notAModel}}) {
        SCOPED_TRACE(c.what);
        fixture.log.sink().clear();
        const LanguageModelCache cache{.folder = c.folder, .ngrams = 100};
        EXPECT_FALSE(cache.modelFor(c.source, 2));
        EXPECT_TRUE(fixture.log.sink().contains("event=speech_language_model_not_made")) << testing::PrintToString(fixture.log.sink().messages());
        std::error_code error;
        if (std::filesystem::is_directory(c.folder, error)) {
            EXPECT_TRUE(std::filesystem::is_empty(c.folder)) << "a temporary file was left behind";
        }
    }
}

// The names in a folder (none when it does not exist).
std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.insert(it->path().filename());
    return names;
}

// True once `pid`, a child of this process, has been reaped (it is no child of ours any more).
bool reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

TEST(LanguageModelChildTest, TheAppMakesTheFileAsItsChildAndWhatAChildLeavesIsChecked) {
    struct Case {
        const char* what;
        std::vector<std::string> command;
        bool notAModel = false;
        const char* reason; // of the log line when not made; none when made
    };
    const std::vector<std::string> app{SCRIVET_EXECUTABLE, languageModelChildArgument};
    for (const auto& c : std::vector<Case>{
             {"the app makes it", app, false, nullptr},
             {"the app cannot read the source", app, true, "the language model's child ended with status 1"},
             {"a child killed by a signal", {"/bin/sh", "-c", "kill -KILL $$"}, false,
              "the language model's child was killed by signal SIGKILL"},
             {"a child that ends well having made nothing", {"/bin/sh", "-c", "exit 0"}, false, "the made language model is missing"},
             {"a child that cannot start", {"/nonexistent/scrivet"}, false, "the language model's child could not be started"}}) {
        SCOPED_TRACE(c.what);
        CacheFixture fixture;
        ManualClock clock;
        std::optional<pid_t> child;
        const auto source = c.notAModel ? fixture.small.folder.write("text.lm", "\\data\\\nngram 1=1\n") : fixture.small.binary;
        const auto file = fixture.cache.modelFor(
            source, 2, LanguageModelChild({.command = c.command, .clock = &clock, .started = [&](pid_t pid) { child = pid; }}));
        const auto messages = testing::PrintToString(fixture.log.sink().messages());
        if (!c.reason) {
            ASSERT_TRUE(file) << messages;
            expectNGrams(ngramsOf(readAll(*file)), cutSmallModel());
            EXPECT_EQ(fixture.madeCount(), 1u);
            EXPECT_EQ(namesIn(fixture.cache.folder), (std::set<std::string>{"language-model-2.bin", "language-model-2.key"}));
            // Made once: the next load finds it.
            EXPECT_EQ(fixture.cache.modelFor(source, 2), file);
            EXPECT_EQ(fixture.madeCount(), 1u);
        } else {
            EXPECT_FALSE(file);
            EXPECT_TRUE(fixture.log.sink().contains(std::string("event=speech_language_model_not_made reason=\"") + c.reason))
                << messages;
            EXPECT_EQ(namesIn(fixture.cache.folder), std::set<std::string>{}) << "a temporary file was left behind";
        }
        if (child) {
            EXPECT_TRUE(reaped(*child));
        }
    }
}

TEST(LanguageModelChildTest, AChildThatHangsIsKilledAtTheTimeoutOrWhenStoppedAndItsTemporariesGo) {
    struct Case {
        const char* what;
        bool stop; // else the timeout passes
    };
    for (const auto& c : std::vector<Case>{{"the timeout passes", false}, {"the owner stops", true}}) {
        SCOPED_TRACE(c.what);
        CacheFixture fixture;
        ManualClock clock;
        CancelSource stop;
        std::promise<pid_t> started;
        // It writes its two temporary files, then never ends.
        const LanguageModelChild hanging({.command = {"/bin/sh", "-c", ": > \"$4\"; : > \"$5\"; exec sleep 600"},
                                        .clock = &clock,
                                        .timeout = std::chrono::minutes(3),
                                        .stop = stop.get_token(),
                                        .started = [&](pid_t pid) { started.set_value(pid); }});
        auto making = std::async(std::launch::async, [&] { return fixture.cache.modelFor(fixture.small.binary, 2, hanging); });
        auto pid = started.get_future();
        ASSERT_EQ(pid.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        const auto child = pid.get();
        EXPECT_TRUE(test::eventually([&] { return namesIn(fixture.cache.folder).size() == 2; }));
        clock.advance(std::chrono::seconds(179));
        EXPECT_EQ(making.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "ended before its time";
        if (c.stop) {
            stop.request_stop();
        } else {
            clock.advance(std::chrono::seconds(1));
        }
        if (making.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ::kill(child, SIGKILL); // lets the making end, and the test with it
            ADD_FAILURE() << "the child was left running";
        }
        if (c.stop) {
            EXPECT_THROW(making.get(), CancellationError);
        } else {
            EXPECT_FALSE(making.get());
            EXPECT_TRUE(fixture.log.sink().contains("reason=\"the language model's child was killed after running 180 s\""))
                << testing::PrintToString(fixture.log.sink().messages());
        }
        EXPECT_TRUE(reaped(child));
        EXPECT_EQ(namesIn(fixture.cache.folder), std::set<std::string>{}) << "a temporary file was left behind";
    }
}

TEST(LanguageModelCacheTest, TheCacheFolderFollowsTheUsersCacheHome) {
    using Environment = std::map<std::string, std::string>;
    struct Case {
        Environment environment;
        std::optional<std::filesystem::path> folder;
    };
    for (const auto& c : std::vector<Case>{{{{"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/home/u"}}, "/x/cache/Velmora"},
                                           {{{"XDG_CACHE_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.cache/Velmora"},
                                           {{{"XDG_CACHE_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.cache/Velmora"},
                                           {{{"HOME", "/home/u"}}, "/home/u/.cache/Velmora"},
                                           {{}, std::nullopt}}) {
        EXPECT_EQ(speechCacheFolder(c.environment), c.folder);
    }
}

} // namespace
} // namespace scrivet
