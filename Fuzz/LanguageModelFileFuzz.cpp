// The speech engine's binary language model as the decoder's cut reads it from disk.
//
// Input: the file without its title and its quantization tables (256 KB each, all the same to the
// reader's checks): the order, the counts, the quantization kind, then the unigrams, the n-gram
// arrays and the words. The target puts the title and zeroed tables back; it also reads the input as
// a whole file. Invariants: reading refuses bad bytes only with a decoding error; what it reads holds
// one unigram per word, n-grams of known words only, each found where it lies (sorted, no twins),
// finite scores and no probability above one; a read keeping some words holds only n-grams of the
// full read; backoffs made anew stay finite; dropping n-grams keeps those a longer kept one hangs on;
// the ARPA text says how many n-grams of each order follow.

#include "FuzzSupport.hpp"

#include "Platform/Linux/Speech/LanguageModelPruning.hpp"

#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace scrivet;

namespace {

const double log10PerUnit = std::log10(1.0001);

std::string withTitleAndTables(std::string_view input) {
    std::string file = "Trie Language Model";
    if (input.empty()) return file;
    const std::size_t order = static_cast<unsigned char>(input[0]);
    const std::size_t header = std::min(input.size(), 1 + 4 * order + 4);
    file.append(input.substr(0, header));
    if (order >= 2 && order <= highestLanguageModelOrder) file.append((2 * (order - 2) + 1) * 65'536 * 4, '\0');
    file.append(input.substr(header));
    return file;
}

std::vector<std::string> names(const NGramModel& model, const NGramTable& table) {
    std::vector<std::string> out;
    for (std::size_t index = 0; index < table.size(); ++index) {
        std::string name;
        for (std::size_t i = 0; i < table.order; ++i) name += model.vocabulary[table.ngram(index)[i]] + ' ';
        out.push_back(name);
    }
    return out;
}

void checkModel(const NGramModel& model) {
    Fuzz::check(!model.orders.empty() && model.orders[0].size() == model.vocabulary.size(), "not one unigram per word");
    for (const auto& table : model.orders) {
        Fuzz::check(table.words.size() == table.order * table.size() && table.backoffs.size() == table.size(),
                    "an n-gram table's arrays disagree");
        for (std::size_t index = 0; index < table.size(); ++index) {
            for (std::size_t i = 0; i < table.order; ++i)
                Fuzz::check(table.ngram(index)[i] < model.vocabulary.size(), "an n-gram of an unknown word");
            Fuzz::check(model.find(table.ngram(index), table.order) == index, "an n-gram is not found where it lies");
            Fuzz::check(std::isfinite(table.probabilities[index]) && table.probabilities[index] <= 0,
                        "a probability out of range");
            Fuzz::check(std::isfinite(table.backoffs[index]), "a backoff weight out of range");
        }
    }
}

void readAndCheck(std::string_view file) {
    const auto all = Fuzz::decodeOrNothing(
        [&] { return readBinaryLanguageModel(file, log10PerUnit, [](std::string_view, float) { return true; }); });
    if (!all) return;
    checkModel(*all);
    // Every other word kept.
    std::set<std::string> kept;
    for (std::size_t word = 0; word < all->vocabulary.size(); word += 2) kept.insert(all->vocabulary[word]);
    const auto some = Fuzz::mustSucceed("reading again with fewer words", [&] {
        return readBinaryLanguageModel(file, log10PerUnit, [&](std::string_view word, float) { return kept.contains(std::string(word)); });
    });
    checkModel(some);
    Fuzz::check(some.orders.size() == all->orders.size(), "fewer words changed the order");
    for (std::size_t m = 0; m < some.orders.size(); ++m) {
        const auto fullNames = names(*all, all->orders[m]);
        const std::set<std::string> full(fullNames.begin(), fullNames.end());
        for (const auto& name : names(some, some.orders[m])) Fuzz::check(full.contains(name), "a kept n-gram the file does not hold", name);
    }
    const auto renormalised = Fuzz::mustSucceed("renormalising", [&] { return withBackoffsRenormalised(some); });
    checkModel(renormalised);
    std::size_t ngrams = 0;
    for (std::size_t m = 1; m < all->orders.size(); ++m) ngrams += all->orders[m].size();
    const auto fewer = Fuzz::mustSucceed("dropping n-grams", [&] { return withLeastTellingNGramsDropped(*all, ngrams / 2); });
    checkModel(fewer);
    for (std::size_t m = 2; m < fewer.orders.size(); ++m)
        for (std::size_t index = 0; index < fewer.orders[m].size(); ++index) {
            const auto* ngram = fewer.orders[m].ngram(index);
            Fuzz::check(fewer.find(ngram, m) != static_cast<std::size_t>(-1) && fewer.find(ngram + 1, m) != static_cast<std::size_t>(-1),
                        "a kept n-gram lost what it hangs on");
        }
    std::ostringstream arpa;
    Fuzz::mustSucceed("writing ARPA text", [&] {
        writeArpa(renormalised, arpa);
        return 0;
    });
    std::string header = "\\data\\\n";
    for (const auto& table : renormalised.orders) header += "ngram " + std::to_string(table.order) + "=" + std::to_string(table.size()) + "\n";
    Fuzz::check(arpa.str().starts_with(header), "the ARPA text's counts are wrong");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = Fuzz::bytesOf(data, size);
    readAndCheck(withTitleAndTables(input));
    readAndCheck(input);
    return 0;
}
