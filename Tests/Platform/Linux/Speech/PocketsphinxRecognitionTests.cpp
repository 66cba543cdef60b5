// The on-device recognizer over the real engine and model: espeak-ng speech fed in 20 ms buffers as
// the capture feeds it, and the factory's answers with and without the model.
#include "Platform/Linux/Speech/LanguageModelCache.hpp"
#include "Platform/Linux/Speech/OnDeviceSpeechRecognition.hpp"
#include "Platform/Linux/Speech/OnDeviceSpeechRecognizer.hpp"
#include "Platform/Linux/Speech/PocketsphinxDecoder.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include "Support/ChildProcess.hpp"
#include "Support/KitTesting.hpp"
#include "Support/SpokenSpeech.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>

namespace scrivet {
namespace {

using testsupport::installedSpeechModelFolder;
using testsupport::runCommand;
using testsupport::spokenSpeech;
using testsupport::TemporaryDirectory;

// Splitting on single spaces leaves an empty piece wherever spaces double up or the text is empty.
// They are erased here, so "The  weekly" gives two words and "" gives none.
std::vector<std::string> words(const std::string& text) {
    auto pieces = Text::split(Text::lowercased(text), " ");
    std::erase(pieces, std::string());
    return pieces;
}

// Word error rate: word-level edit distance over the number of words said.
double wordErrorRate(const std::string& said, const std::string& heard) {
    // One row of the edit-distance table is kept, not the whole table: row[j] is the cost of
    // turning the said words taken so far into the first j heard words.
    const auto a = words(said), b = words(heard);
    std::vector<std::size_t> row(b.size() + 1);
    // Before a said word is taken, reaching j heard words costs j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Column 0 holds the cost of hearing nothing, i deletions. Its old value is saved first
        // because it is the diagonal neighbour of column 1.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] must be saved before it is overwritten, since it becomes the diagonal
            // of the next column. In the min, row[j] is still the previous row (a deletion) and
            // row[j - 1] is already the current one (an insertion).
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    // With no words said the rate is 0, whatever was heard, which avoids a division by zero. Extra
    // words can push the rate above 1.
    return a.empty() ? 0.0 : static_cast<double>(row[b.size()]) / static_cast<double>(a.size());
}

TEST(SpeechWordErrorRateTest, CountsSubstitutionsInsertionsAndDeletionsOverTheWordsSaid) {
    struct Case {
        const char* said;
        const char* heard;
        double rate;
    };
    // Worked by hand: "a weekly report is" has one substitution and one insertion over three
    // words, 2/3; "so send it on friday" has three insertions over two words, 1.5. The doubled
    // space and capital in "The  weekly" must count for nothing, leaving one deletion, 1/3.
    for (const auto& c : std::vector<Case>{{"the weekly report", "the weekly report", 0.0},
                                           {"the weekly report", "The  weekly", 1.0 / 3},
                                           {"the weekly report", "a weekly report is", 2.0 / 3},
                                           {"send it", "", 1.0},
                                           {"send it", "so send it on friday", 1.5}}) {
        SCOPED_TRACE(std::string(c.said) + " / " + c.heard);
        EXPECT_DOUBLE_EQ(wordErrorRate(c.said, c.heard), c.rate);
    }
}

// The real decoder, counting what it processed and advancing the manual clock by the audio's length,
// so the recognizer's 200 ms checks fall where they would in real time.
struct CountingState {
    // Guards processed and samples, which the decoder's process writes and the feeding test reads.
    // The clock is advanced outside it.
    std::mutex mutex;
    std::condition_variable changed;
    // Counts over the decoder's whole life and is not reset between sentences, so a reader has to
    // start from the value it finds.
    std::size_t processed = 0;
    std::vector<std::int16_t> samples; // everything the engine was given
    ManualClock clock;
};
// Wraps another decoder and passes each call straight through, and process also records what went
// by. The state is shared, so the test can go on reading it while the recognizer owns the decoder.
class CountingDecoder final : public SpeechDecoder {
public:
    CountingDecoder(std::unique_ptr<SpeechDecoder> inner, std::shared_ptr<CountingState> state)
        : inner_(std::move(inner)), state_(std::move(state)) {}
    void startUtterance() override { inner_->startUtterance(); }
    void process(std::span<const std::int16_t> samples) override {
        // The engine takes the samples first and only then are they counted, so a waiter that sees
        // the count rise knows that they have been decoded.
        inner_->process(samples);
        // At 16,000 samples a second, 320 samples advance the clock by 320 * 1,000,000 / 16,000 =
        // 20,000 microseconds, or 20 ms. This comes before the count is raised, so whoever sees
        // the new count also sees the new time.
        state_->clock.advance(std::chrono::microseconds(samples.size() * 1'000'000 / 16'000));
        {
            std::lock_guard guard(state_->mutex);
            state_->processed += samples.size();
            state_->samples.insert(state_->samples.end(), samples.begin(), samples.end());
        }
        state_->changed.notify_all();
    }
    std::string hypothesis() override { return inner_->hypothesis(); }
    std::string endUtterance() override { return inner_->endUtterance(); }

private:
    std::unique_ptr<SpeechDecoder> inner_;
    std::shared_ptr<CountingState> state_;
};

struct HeardSentences {
    double meanWordErrorRate = 0;
    std::size_t wordsSaid = 0, wordsHeard = 0;
};

// Three espeak-ng sentences fed to the recognizer over `files` as the capture feeds it.
HeardSentences hearSentences(const SpeechModelFiles& files) {
    HeardSentences result;
    // Declared before the recognizer, which holds a plain pointer to the clock inside it, and so
    // destroyed after the recognizer. The loader's lambda keeps a share of its own.
    auto state = std::make_shared<CountingState>();
    OnDeviceSpeechRecognizer recognizer({.loadDecoder = [files, state](const CancelToken&) {
                                             return std::make_unique<CountingDecoder>(loadPocketsphinxDecoder(files), state);
                                         },
                                         .clock = &state->clock});
    const std::vector<std::string> sentences{
        "so um the weekly report is ready and i will send it on friday",
        "please send the invoice to john miller at forty two oak street in springfield",
        "the meeting has been moved to tuesday afternoon at three",
    };
    double total = 0;
    for (const auto& said : sentences) {
        SCOPED_TRACE(said);
        const auto samples = spokenSpeech(said);
        // 16,000 samples are one second of audio, which each of these sentences should easily
        // exceed. An empty result from the speech tools is reported here and not mistaken for poor
        // recognition.
        EXPECT_GT(samples.size(), 16'000u) << "espeak-ng and sox made no speech";
        // The callback captures these four by reference and may run while this thread waits, so
        // they are declared before the task and read under the mutex.
        std::mutex mutex;
        std::condition_variable finished;
        std::vector<std::string> results;
        std::optional<std::string> error;
        auto request = recognizer.makeRequest(true, true);
        auto task = recognizer.recognitionTask(request, [&](const std::optional<std::string>& text, const std::optional<std::string>& e) {
            std::lock_guard guard(mutex);
            if (text) results.push_back(*text);
            if (e) error = e;
            finished.notify_all();
        });
        // The count carries on from the sentences before, so the target starts from its present
        // value. The samples are cleared to let this sentence be compared on its own.
        std::size_t fed = 0;
        {
            std::lock_guard guard(state->mutex);
            fed = state->processed;
            state->samples.clear();
        }
        // Steps of 320 samples are the 20 ms buffers. The last one may be shorter: 16,100 samples
        // make 50 full buffers and one of 100.
        for (std::size_t at = 0; at < samples.size(); at += 320) {
            const auto buffer = std::span(samples).subspan(at, std::min<std::size_t>(320, samples.size() - at));
            request->append(buffer);
            fed += buffer.size();
            std::unique_lock lock(state->mutex);
            // Each buffer must be decoded before the next is appended, which keeps the manual
            // clock in step with the audio. The first wait also covers what remains of loading the
            // model, hence the generous limit.
            if (!state->changed.wait_for(lock, std::chrono::seconds(60), [&] { return state->processed >= fed; })) {
                ADD_FAILURE() << "the decoder did not take the audio";
                // The result returned here may still hold zeros that meet the caller's bounds, so
                // it is the failure added above that makes the test fail.
                return result;
            }
        }
        // Partials and final words arrive through the same callback, so the number of results
        // before endAudio is noted and the wait below looks for growth beyond it.
        std::size_t partialsBeforeTheEnd = 0;
        {
            std::lock_guard guard(mutex);
            partialsBeforeTheEnd = results.size();
        }
        const auto partialsHeard = results;
        request->endAudio();
        {
            std::unique_lock lock(mutex);
            // An error ends the wait too, so a failed recognition is reported by the check below
            // at once and not after 60 seconds.
            if (!finished.wait_for(lock, std::chrono::seconds(60), [&] { return results.size() > partialsBeforeTheEnd || error; })) {
                ADD_FAILURE() << "no final words";
                return result;
            }
        }
        EXPECT_FALSE(error);
        EXPECT_GE(partialsBeforeTheEnd, 1u);
        // The engine was given every sample, in order, as 16-bit values.
        std::vector<std::int16_t> expected(samples.size());
        // The same scaling the recognizer is expected to use: 0.5 becomes 16383.5 and rounds to
        // 16384, while 1.5 is clamped to 32767. The lower limit is -32767, not -32768, so the
        // range is symmetric.
        std::transform(samples.begin(), samples.end(), expected.begin(), [](float sample) {
            return static_cast<std::int16_t>(std::clamp(std::lround(sample * 32767.0f), -32767L, 32767L));
        });
        {
            // The comparison covers this sentence alone because the samples were cleared before it
            // was fed. A dropped, repeated or reordered buffer would show up here.
            std::lock_guard guard(state->mutex);
            EXPECT_TRUE(state->samples == expected) << state->samples.size() << " samples decoded of " << expected.size();
        }
        // Results can be empty when only an error arrived, and back() on an empty vector is
        // undefined.
        if (results.empty()) continue;
        const auto heard = results.back();
        EXPECT_FALSE(heard.empty());
        const double rate = wordErrorRate(said, heard);
        total += rate;
        std::cout << "said:  " << said << "\nheard: " << heard << "\nword error rate: " << rate << " ("
                  << partialsBeforeTheEnd << " partials while speaking)\n";
        // A said word counts as heard wherever it turns up, whatever its position. This is more
        // lenient than the error rate, which also charges for order and for extra words.
        const auto heardWords = words(heard);
        for (const auto& word : words(said)) {
            ++result.wordsSaid;
            if (std::ranges::find(heardWords, word) != heardWords.end()) ++result.wordsHeard;
        }
    }
    // Each sentence weighs the same, whatever its length: rates of 0.5, 0.6 and 1.0 give a mean of
    // 0.7.
    result.meanWordErrorRate = total / static_cast<double>(sentences.size());
    std::cout << "mean word error rate: " << result.meanWordErrorRate << ", words said that were heard: " << result.wordsHeard
              << " of " << result.wordsSaid << "\n";
    return result;
}

TEST(PocketsphinxRecognitionTest, EspeakSpeechGivesPartialsWhileSpokenAndAFinalSharingMostWords) {
    // Without the model or the speech tools the test is skipped and not failed, as both are
    // optional on a development machine.
    const auto installed = SpeechModelFiles::in(installedSpeechModelFolder());
    if (!installed) GTEST_SKIP() << "the pocketsphinx-en-us model is not installed in " << installedSpeechModelFolder();
    if (runCommand("command -v espeak-ng && command -v sox").status != 0) GTEST_SKIP() << "espeak-ng or sox is not installed";
    // The full language model, then the one cut down in a cache folder (made at the first load).
    TemporaryDirectory cache;
    // The copy differs from the installed files only in its cache folder, so any difference
    // between the two runs comes from the language model.
    auto cut = *installed;
    cut.cache = cache.path();
    std::vector<HeardSentences> heard;
    // The order matters: the comparisons at the end take heard[0] as the full model and heard[1]
    // as the cut-down one.
    for (const auto& files : {*installed, cut}) {
        SCOPED_TRACE(files.cache ? "the cut-down language model" : "the full language model");
        heard.push_back(hearSentences(files));
        // The engine is rough on synthetic speech (its own command-line decoder misses as many words on
        // these files), so the bounds only tell its words from noise; the rates are what is printed.
        EXPECT_LT(heard.back().meanWordErrorRate, 0.95);
        // Multiplying instead of dividing keeps this in whole numbers: of 38 words said at least 4
        // must be heard, since 3 * 10 is below 38.
        EXPECT_GE(heard.back().wordsHeard * 10, heard.back().wordsSaid) << "fewer than a tenth of the words said were heard";
    }
    // The cached file is looked up by vocabulary size, so this also shows that the load used the
    // default size.
    EXPECT_TRUE(std::filesystem::exists(LanguageModelCache{cache.path()}.fileFor(pocketsphinxVocabulary)));
    // The cut-down model hears about as well as the full one. The engine's words move by a word or two
    // from run to run (the recognizer hands it what has queued up, in pieces that vary with timing), so a few
    // words of the 38 are noise.
    EXPECT_LE(heard[1].meanWordErrorRate, heard[0].meanWordErrorRate + 0.1);
    // Allows three words fewer than the full model, for example 17 against 20. Adding on the left
    // avoids an unsigned subtraction that would wrap when the full model heard fewer than three.
    EXPECT_GE(heard[1].wordsHeard + 3, heard[0].wordsHeard);
}

TEST(PocketsphinxLexiconTest, KeepsEveryPronunciationOfTheKnownWordsOnlyInTheirOrder) {
    // The transparent comparator lets the set be searched with a string_view without building a
    // string. The entry "a(b)" has brackets of its own, to tell them from the mark of an
    // alternate.
    const std::set<std::string, std::less<>> known{"read", "live", "o'neil", "a(b)"};
    const auto isKnown = [&](std::string_view word) { return known.contains(word); };
    struct Case {
        const char* dictionary;
        const char* kept;
    };
    // Only a final bracket holding digits is taken off to find the word, so "a(b)(2)" belongs to
    // "a(b)", while "live(x)" and "live()" stay unknown words of their own. Matching is by exact
    // case and from the first column, and a kept last line gains the line feed it lacked.
    for (const auto& c : std::vector<Case>{
             {"read R IY D\nread(2) R EH D\nreadable R IY D AH B AH L\n", "read R IY D\nread(2) R EH D\n"},
             // Alternates count by their word; a number in brackets only marks an alternate.
             {"live(12) L IH V\nlive(x) L AY V\nlive() L AY V\n(2) T UW\n", "live(12) L IH V\n"},
             {"a(b) EY\na(b)(2) EY B\n", "a(b) EY\na(b)(2) EY B\n"},
             // Tabs, a missing last line feed, carriage returns, blank lines, a word with no phones.
             {"o'neil\tOW N IY L\r\n\n\nlive", "o'neil\tOW N IY L\r\nlive\n"},
             {";; a comment\nREAD R IY D\n  read R IY D\n", ""},
             {"", ""}}) {
        SCOPED_TRACE(c.dictionary);
        EXPECT_EQ(pronunciationsOfKnownWords(c.dictionary, isKnown), c.kept);
    }
}

// The words of a lexicon, and the number of pronunciations of each.
std::map<std::string, int> wordsOf(const std::string& lexicon) {
    std::map<std::string, int> words;
    // Splitting text that ends in a line feed leaves an empty last piece, which must not be
    // counted as a word.
    for (const auto& line : Text::split(lexicon, "\n")) {
        if (line.empty()) continue;
        // The word ends at the first space and then at the first bracket, so "read R IY D" and
        // "read(2) R EH D" both count for "read", giving 2.
        auto word = line.substr(0, line.find(' '));
        if (const auto open = word.find('('); open != std::string::npos) word.resize(open);
        ++words[word];
    }
    return words;
}

TEST(PocketsphinxDecoderTest, TheLexiconHoldsEveryPronunciationOfTheMostProbableWordsOfTheLanguageModel) {
    const auto installed = SpeechModelFiles::in(installedSpeechModelFolder());
    if (!installed) GTEST_SKIP() << "the pocketsphinx-en-us model is not installed";
    // The number is the limit on how many words are taken, and the checks below expect 0 to mean
    // no limit.
    const auto all = wordsOf(pocketsphinxLexicon(*installed, 0));
    const auto common = wordsOf(pocketsphinxLexicon(*installed, pocketsphinxVocabulary));
    const auto few = wordsOf(pocketsphinxLexicon(*installed, 100));
    // The dictionary has 134,000 pronunciations of 126,000 words; the language model knows 72,500.
    EXPECT_GT(all.size(), 60'000u);
    EXPECT_LT(all.size(), 72'548u);
    // The limit is a ceiling, not an exact size: the lexicon may come out smaller, and the lower
    // bounds check that it does not shrink too far.
    EXPECT_LE(common.size(), pocketsphinxVocabulary);
    EXPECT_GT(common.size(), pocketsphinxVocabulary * 3 / 4);
    EXPECT_LE(few.size(), 100u);
    EXPECT_GT(few.size(), 50u);
    struct Case {
        const char* word;
        int inAll, inCommon, inFew; // its pronunciations in each
    };
    // The words run from very common to rare, so each drops out at a different limit: "the"
    // survives even 100 words, "read" only the default vocabulary, and "zyuganov" only no limit at
    // all.
    for (const auto& c : std::vector<Case>{{"the", 2, 2, 2},
                                           {"read", 2, 2, 0},
                                           {"springfield", 1, 1, 0},
                                           {"zyuganov", 2, 0, 0},
                                           {"allbee", 0, 0, 0}}) { // in the dictionary, not the language model
        SCOPED_TRACE(c.word);
        // A word that is missing counts as 0, which allows a plain comparison with the table.
        const auto count = [&](const std::map<std::string, int>& words) {
            const auto found = words.find(c.word);
            return found == words.end() ? 0 : found->second;
        };
        EXPECT_EQ(count(all), c.inAll);
        EXPECT_EQ(count(common), c.inCommon);
        EXPECT_EQ(count(few), c.inFew);
    }
    // The limit must drop whole words, never one pronunciation of a word it keeps. A word missing
    // from the unlimited lexicon makes at() throw, which fails the test as well.
    for (const auto& [word, pronunciations] : common) EXPECT_EQ(all.at(word), pronunciations) << word;
    // A smaller limit must give a subset of a larger one, as both take words from the same order
    // of probability.
    for (const auto& [word, pronunciations] : few) EXPECT_TRUE(common.contains(word)) << word;
}

// A model folder made of the installed model's files, with some of them replaced.
struct ModelCopy {
    // Has to stay declared before files, whose initializer uses the folder's path: members are
    // initialized in the order of declaration.
    TemporaryDirectory folder;
    SpeechModelFiles files;
    // Links stand in for copies, so each case costs almost nothing however large the model is. The
    // acoustic model is a folder and so needs the directory form of the link.
    explicit ModelCopy(const SpeechModelFiles& installed)
        : files{folder.path() / "en-us", folder.path() / "en-us.lm.bin", folder.path() / "cmudict-en-us.dict"} {
        std::filesystem::create_directory_symlink(installed.acousticModel, files.acousticModel);
        std::filesystem::create_symlink(installed.languageModel, files.languageModel);
        std::filesystem::create_symlink(installed.dictionary, files.dictionary);
    }
    void replace(const std::filesystem::path& file, const std::string& bytes) {
        // Removes the link, not the file it points to. Without this the stream would write through
        // the link into the installed model.
        std::filesystem::remove(file);
        // The stream is a temporary that closes at the end of the statement, so the bytes are in
        // the file before anyone loads it.
        std::ofstream(file, std::ios::binary) << bytes;
    }
};

TEST(PocketsphinxDecoderTest, ADamagedOrMismatchedFileIsAClearErrorNamingIt) {
    const auto installed = SpeechModelFiles::in(installedSpeechModelFolder());
    if (!installed) GTEST_SKIP() << "the pocketsphinx-en-us model is not installed";
    std::string noise(100'000, '\0');
    // The noise is the same on each run, so a failure can be repeated. The bytes start 13, 151, 38
    // and stay between 0 and 250, repeating after 251.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919u + 13u) % 251u);
    struct Case {
        const char* name;
        std::function<void(ModelCopy&)> damage;
        const char* message; // what the error says, before the file's path
        // A pointer to a member, because the path itself is only known once the case has its own
        // temporary folder.
        std::filesystem::path SpeechModelFiles::*file;
    };
    for (const auto& c : std::vector<Case>{
             {"a language model of noise", [&](ModelCopy& m) { m.replace(m.files.languageModel, noise); },
              "the speech model's language model could not be read from", &SpeechModelFiles::languageModel},
             {"an empty language model", [](ModelCopy& m) { m.replace(m.files.languageModel, ""); },
              "the speech model's language model could not be read from", &SpeechModelFiles::languageModel},
             {"a missing language model", [](ModelCopy& m) { std::filesystem::remove(m.files.languageModel); },
              "the speech model's language model could not be read from", &SpeechModelFiles::languageModel},
             {"a dictionary of words the language model does not know",
              [](ModelCopy& m) { m.replace(m.files.dictionary, "zzqx Z IY\nqqzx K Y UW\n"); },
              "the speech model's dictionary has no word of its language model:", &SpeechModelFiles::dictionary},
             {"a dictionary of noise", [&](ModelCopy& m) { m.replace(m.files.dictionary, noise); },
              "the speech model's dictionary has no word of its language model:", &SpeechModelFiles::dictionary},
             {"a missing dictionary", [](ModelCopy& m) { std::filesystem::remove(m.files.dictionary); },
              "the speech model's dictionary could not be read from", &SpeechModelFiles::dictionary},
             {"a missing acoustic model", [](ModelCopy& m) { std::filesystem::remove(m.files.acousticModel); },
              "the speech model could not be loaded from", &SpeechModelFiles::acousticModel}}) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh set of links, so one case's damage cannot reach the next.
        ModelCopy model(*installed);
        c.damage(model);
        try {
            loadPocketsphinxDecoder(model.files);
            ADD_FAILURE() << "the damaged model loaded";
        } catch (const std::runtime_error& error) {
            // The whole text is compared, message, space and path, so the error must name the
            // damaged file itself and not one of its neighbours. An exception of another type is
            // not caught here and fails the test.
            EXPECT_EQ(std::string(error.what()), std::string(c.message) + " " + (model.files.*c.file).string());
        }
    }
}

TEST(PocketsphinxDecoderTest, TakesAfterALongOneAreHeardByTheSearchMadeAgain) {
    const auto files = SpeechModelFiles::in(installedSpeechModelFolder());
    if (!files) GTEST_SKIP() << "the pocketsphinx-en-us model is not installed";
    if (runCommand("command -v espeak-ng && command -v sox").status != 0) GTEST_SKIP() << "espeak-ng or sox is not installed";
    const auto pcm = [](const std::vector<float>& samples) {
        std::vector<std::int16_t> out(samples.size());
        std::transform(samples.begin(), samples.end(), out.begin(),
                       [](float sample) { return static_cast<std::int16_t>(std::lround(sample * 32767.0f)); });
        return out;
    };
    const std::string said = "please send the invoice to john miller at forty two oak street in springfield";
    const auto sentence = pcm(spokenSpeech(said));
    std::string paragraph;
    // Four rounds of the sentence and more make one take that is long enough to pass the limit
    // checked below.
    for (int i = 0; i < 4; ++i) paragraph += said + ", and the meeting has been moved to tuesday afternoon at three. ";
    const auto longTake = pcm(spokenSpeech(paragraph));
    // 21 seconds at 16,000 samples a second are 336,000 samples. A shorter take would let the test
    // pass without ever reaching the case it is about, so it stops here.
    ASSERT_GT(longTake.size(), 21u * 16'000) << "the long take is shorter than the search's limit";

    // One decoder serves all four takes. A new one for each would hide whatever a long take leaves
    // behind.
    auto decoder = loadPocketsphinxDecoder(*files);
    const auto decode = [&](const std::vector<std::int16_t>& samples) {
        decoder->startUtterance();
        // 3,200 samples are 200 ms of audio, and the last piece may be shorter.
        for (std::size_t at = 0; at < samples.size(); at += 3'200)
            decoder->process(std::span(samples).subspan(at, std::min<std::size_t>(3'200, samples.size() - at)));
        return decoder->endUtterance();
    };
    // The sentence is heard after each long take, after which the search is made again, as roughly
    // as the engine hears it at all (see the test above).
    std::vector<std::string> heard;
    // Two rounds, so that the search is shown to work after being made again more than once, and
    // not just the first time.
    for (int take = 0; take < 2; ++take) {
        EXPECT_FALSE(decode(longTake).empty());
        heard.push_back(decode(sentence));
    }
    for (const auto& text : heard) {
        std::cout << "heard: " << text << "\n";
        const auto heardWords = words(text);
        // At least 2 of the 14 words said must be heard, anywhere in the text. The bound is low
        // because the engine is rough on synthetic speech, but an empty or unrelated text fails
        // it.
        EXPECT_GE(std::ranges::count_if(words(said), [&](const std::string& word) {
                      return std::ranges::find(heardWords, word) != heardWords.end();
                  }),
                  2)
            << text;
        EXPECT_LT(wordErrorRate(said, text), 0.95) << text;
    }
}

TEST(PocketsphinxDecoderTest, ACacheFolderThatCannotBeMadeLoadsTheFullLanguageModel) {
    const auto installed = SpeechModelFiles::in(installedSpeechModelFolder());
    if (!installed) GTEST_SKIP() << "the pocketsphinx-en-us model is not installed";
    TemporaryDirectory folder;
    auto files = *installed;
    // The parent of this path is an ordinary file, so the folder cannot be created, not even by
    // root, whom permissions alone would not stop.
    files.cache = folder.write("a-file", "not a folder") / "Velmora";
    // Must be in place before the load, as the event is logged while the decoder is being made.
    ScopedMemoryLog log;
    const auto decoder = loadPocketsphinxDecoder(files);
    ASSERT_NE(decoder, nullptr);
    EXPECT_TRUE(log.sink().contains("event=speech_language_model_not_made"));
    // The full model's lexicon: the same words as without a cache.
    decoder->startUtterance();
    EXPECT_EQ(decoder->endUtterance(), "");
}

TEST(OnDeviceSpeechRecognitionTest, TheModelFolderComesFromTheEnvironmentOrTheDebianPackage) {
    using Env = std::map<std::string, std::string>;
    // A variable that is set but empty counts as unset, and a variable of another name changes
    // nothing.
    for (const auto& [environment, folder] : std::vector<std::pair<Env, std::string>>{
             {{}, "/usr/share/pocketsphinx/model/en-us"},
             {{{"SCRIVET_SPEECH_MODEL_DIR", "/opt/models/en-us"}}, "/opt/models/en-us"},
             {{{"SCRIVET_SPEECH_MODEL_DIR", ""}}, "/usr/share/pocketsphinx/model/en-us"},
             {{{"OTHER", "/opt/models/en-us"}}, "/usr/share/pocketsphinx/model/en-us"}}) {
        EXPECT_EQ(SpeechModelFiles::folder(environment), folder);
    }
}

TEST(OnDeviceSpeechRecognitionTest, AFolderMissingAnyModelFileGivesNoRecognizerAndARestrictedStatus) {
    // The empty name means that no file is left out, the one case in which the folder must be
    // accepted. "everything" leaves the folder bare, without even the subfolder.
    for (const std::string missing : {"", "en-us/mdef", "en-us.lm.bin", "cmudict-en-us.dict", "everything"}) {
        SCOPED_TRACE("missing: " + missing);
        TemporaryDirectory folder;
        if (missing != "everything") {
            std::filesystem::create_directories(folder.path() / "en-us");
            for (const std::string file : {"en-us/mdef", "en-us.lm.bin", "cmudict-en-us.dict"})
                if (file != missing) std::ofstream(folder.path() / file) << "x";
        }
        // The files hold a single byte each, so this check goes by their presence and not by their
        // content.
        EXPECT_EQ(SpeechModelFiles::in(folder.path()).has_value(), missing.empty());
        if (missing.empty()) continue; // the engine is never handed files that are not a model
        ManualClock clock;
        OnDeviceSpeechRecognition recognition(folder.path(), clock);
        EXPECT_EQ(recognition.recognizer("en-US"), nullptr);
        std::optional<SpeechAuthorization> status;
        // Status is read on the next line with nothing run in between, so the callback has to be
        // called before requestAuthorization returns.
        recognition.requestAuthorization([&](SpeechAuthorization s) { status = s; });
        EXPECT_EQ(status, SpeechAuthorization::restricted);
    }
}

TEST(OnDeviceSpeechRecognitionTest, TheAppsRecognitionWithTheModelFolderMissingHasNoRecognizer) {
    TemporaryDirectory folder;
    ManualClock clock;
    // The path lies in a fresh temporary folder and is never created, so the outcome does not
    // depend on whether the machine has the model installed.
    auto recognition = OnDeviceSpeechRecognition::make({{"SCRIVET_SPEECH_MODEL_DIR", (folder.path() / "absent").string()}},
                                                       clock);
    EXPECT_EQ(recognition->recognizer("en-US"), nullptr);
    std::optional<SpeechAuthorization> status;
    recognition->requestAuthorization([&](SpeechAuthorization s) { status = s; });
    EXPECT_EQ(status, SpeechAuthorization::restricted);
}

TEST(OnDeviceSpeechRecognitionTest, TheInstalledModelGivesAnEnglishRecognizerOnlyAndAnAuthorisedStatus) {
    if (!SpeechModelFiles::in(installedSpeechModelFolder())) GTEST_SKIP() << "the pocketsphinx-en-us model is not installed";
    ManualClock clock;
    OnDeviceSpeechRecognition recognition(installedSpeechModelFolder(), clock);
    // Only the exact locale is served: neither another English, the bare language nor an empty
    // name falls back to the en-US model.
    for (const std::string locale : {"de-DE", "en-GB", "en", ""}) EXPECT_EQ(recognition.recognizer(locale), nullptr) << locale;
    auto english = recognition.recognizer("en-US");
    ASSERT_NE(english, nullptr);
    EXPECT_TRUE(english->supportsOnDeviceRecognition());
    std::optional<SpeechAuthorization> status;
    recognition.requestAuthorization([&](SpeechAuthorization s) { status = s; });
    EXPECT_EQ(status, SpeechAuthorization::authorized);
}

TEST(OnDeviceSpeechRecognitionTest, AChildMakingTheModelIsKilledAndReapedWhenTheRecognizerEnds) {
    if (!SpeechModelFiles::in(installedSpeechModelFolder())) GTEST_SKIP() << "the pocketsphinx-en-us model is not installed";
    ScopedMemoryLog log;
    ManualClock clock;
    TemporaryDirectory cache;
    // A child that writes its two temporary files, then never ends.
    OnDeviceSpeechRecognition recognition(installedSpeechModelFolder(), clock, cache.path(),
                                          {"/bin/sh", "-c", ": > \"$4\"; : > \"$5\"; exec sleep 600"});
    // In the command above, sh gives the first word after the script to $0, so $4 and $5 are the
    // fifth and sixth words appended to it. The exec turns the shell into sleep under the same
    // pid, so killing that pid leaves no second process behind.
    auto recognizer = recognition.recognizer("en-US");
    ASSERT_NE(recognizer, nullptr);
    auto task = recognizer->recognitionTask(recognizer->makeRequest(true, true),
                                            [](const std::optional<std::string>&, const std::optional<std::string>&) {});
    // The child's pid is known to the test only through this log message; stoi reads the digits
    // that follow the prefix.
    const std::string started = "event=speech_language_model_child_started pid=";
    std::optional<pid_t> child;
    const auto writing = [&] {
        for (const auto& message : log.sink().messages())
            if (message.starts_with(started)) child = std::stoi(message.substr(started.size()));
        // Both files must exist before the recognizer is dropped, or the check for leftovers would
        // pass without anything to clean up.
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(cache.path())) ++files;
        return child && files == 2;
    };
    ASSERT_TRUE(test::eventually(writing, std::chrono::seconds(60)));
    // The checks follow directly, so destroying the recognizer has to kill the child, reap it and
    // delete its files before it returns.
    recognizer.reset();
    // With WNOHANG, waitpid gives 0 for a child still running and its pid for one that ended but
    // was not reaped. Only a child already reaped gives -1 with ECHILD.
    EXPECT_TRUE(::waitpid(*child, nullptr, WNOHANG) < 0 && errno == ECHILD) << "the child was left running";
    EXPECT_TRUE(std::filesystem::is_empty(cache.path())) << "a temporary file was left behind";
    EXPECT_TRUE(log.sink().contains("event=speech_model_load_stopped"));
}

} // namespace
} // namespace scrivet
