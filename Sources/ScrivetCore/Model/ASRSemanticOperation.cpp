/*
 * Builds, takes apart and compares operation kinds, which are slash-separated strings: a
 * namespace, its phase, then optionally a recipe coordinate and, last, a manual-retry suffix. Code
 * that changes a kind strips this tail from the end and puts it back in the same order, then has
 * ASRRequestIdentity normalize the result. The recovery functions look only at the namespace and
 * retry generation to choose between "short" and "fallback". The registry remembers one coordinate
 * per namespace behind a mutex and adds it to the kinds that belong there.
 */
#include "ScrivetCore/Model/ASRSemanticOperation.hpp"

#include "ScrivetCore/Model/ASRRequestIdentity.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <charconv>
#include <limits>

namespace scrivet {
namespace {

constexpr std::string_view manualRetryPrefix = "manual-retry-";

// Empty pieces are kept so that joining the remaining ones restores the text unchanged.
std::vector<std::string> piecesKeepingEmpty(std::string_view kind) { return Text::split(kind, "/"); }

std::vector<std::string> piecesDroppingEmpty(std::string_view kind) {
    std::vector<std::string> pieces;
    for (auto& piece : Text::split(kind, "/"))
        if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

// Digits only (the coordinate form); too large for the type → nothing.
template <class T>
std::optional<T> digits(std::string_view text) {
    T value{};
    // from_chars would accept a minus sign for a signed type; the coordinate pattern lets only
    // digits through. Comparing the end refuses text with anything after the number.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The manual-retry suffix of a last piece, when it is one.
std::optional<std::int64_t> manualRetrySuffix(std::string_view piece) {
    if (!Text::startsWith(piece, manualRetryPrefix)) return std::nullopt;
    return Text::decimalInteger(piece.substr(manualRetryPrefix.size()));
}

std::string namespaceOf(std::string_view kind) {
    for (auto& piece : Text::split(kind, "/"))
        if (!piece.empty()) return piece;
    return {};
}

bool isWholeFile(const std::string& ns) { return ns == "short" || ns == "fallback"; }

const Text::Regex& coordinatePattern() {
    static const Text::Regex pattern("^recipe-v([0-9]+)-p([0-9]+|x)-c([0-9]+|x)-s([0-9]+|x)-n([0-9]+|x)$");
    return pattern;
}

} // namespace

// The start frame and frame count describe one range, so they are both present or both absent, and
// a range holds at least one frame.
bool ASRRecipeCoordinate::isValid() const {
    if (policyVersion < 1) return false;
    if (chunkContextThrough && *chunkContextThrough < 0) return false;
    if (startFrame.has_value() != frameCount.has_value()) return false;
    if (frameCount && *frameCount < 1) return false;
    return true;
}

// An absent field is written as "x". Version 2 with no partial generation, context through chunk 4
// and 16,000 frames from frame 0 gives "recipe-v2-px-c4-s0-n16000".
std::optional<std::string> ASRRecipeCoordinate::text() const {
    if (!isValid()) return std::nullopt;
    auto field = [](const auto& value) { return value ? std::to_string(*value) : std::string("x"); };
    return "recipe-v" + std::to_string(policyVersion) + "-p" + field(partialGeneration) + "-c" +
           field(chunkContextThrough) + "-s" + field(startFrame) + "-n" + field(frameCount);
}

namespace ASRSemanticOperation {

std::string take(std::string_view ns, std::string_view phase) { return std::string(ns) + "/" + std::string(phase); }

std::string chunk(std::int64_t sequence, std::string_view phase) {
    return "chunk/" + std::to_string(sequence) + "/" + std::string(phase);
}

std::string promptDrop(std::string_view kind) { return std::string(kind) + "/prompt-drop"; }

// Replaces a coordinate already present and keeps the retry suffix last:
// "chunk/7/live/manual-retry-2" becomes "chunk/7/live/recipe-v2-px-c4-s0-n16000/manual-retry-2".
// Gives nothing for an invalid coordinate or when the longer kind no longer passes normalization,
// for instance by exceeding 128 bytes.
std::optional<std::string> withRecipeCoordinate(std::string_view kind, const ASRRecipeCoordinate& coordinate) {
    auto text = coordinate.text();
    if (!text) return std::nullopt;
    const std::int64_t generation = manualRetryGeneration(kind);
    std::string result = recipeBase(kind) + "/" + *text;
    if (generation > 0) result += "/manual-retry-" + std::to_string(generation);
    return ASRRequestIdentity::normalizedOperationKind(result);
}

std::optional<std::string> manualRetryGenerationFrom(std::string_view kind, std::int64_t generation) {
    if (generation <= 0) return std::nullopt;
    auto k = ASRRequestIdentity::normalizedOperationKind(kind);
    if (!k) return std::nullopt;
    auto pieces = piecesKeepingEmpty(*k);
    std::string base = *k;
    // An existing suffix is replaced, not stacked: generation 2 on "short/full/manual-retry-1"
    // gives "short/full/manual-retry-2".
    if (!pieces.empty() && manualRetrySuffix(pieces.back())) {
        pieces.pop_back();
        base = Text::join(pieces, "/");
    }
    return ASRRequestIdentity::normalizedOperationKind(base + "/manual-retry-" + std::to_string(generation));
}

// At least three pieces are needed, so "chunk/7/live" gives 7 but "chunk/7" gives nothing.
std::optional<std::int64_t> chunkSequence(const std::optional<std::string>& kind) {
    if (!kind) return std::nullopt;
    auto pieces = piecesKeepingEmpty(*kind);
    if (pieces.size() < 3 || pieces[0] != "chunk") return std::nullopt;
    auto n = Text::decimalInteger(pieces[1]);
    if (!n || *n < 0) return std::nullopt;
    return n;
}

// A kind without the suffix is generation 0, the original request.
std::int64_t manualRetryGeneration(std::string_view kind) {
    auto pieces = piecesDroppingEmpty(kind);
    if (pieces.empty()) return 0;
    return manualRetrySuffix(pieces.back()).value_or(0);
}

std::string manualRetryBase(std::string_view kind) {
    auto pieces = piecesKeepingEmpty(kind);
    if (pieces.empty() || !manualRetrySuffix(pieces.back())) return std::string(kind);
    pieces.pop_back();
    return Text::join(pieces, "/");
}

// The retry suffix has to go first, because the coordinate is the last piece only once that is
// removed.
std::string recipeBase(std::string_view kind) {
    auto pieces = piecesKeepingEmpty(manualRetryBase(kind));
    if (!pieces.empty() && decodedCoordinateComponent(pieces.back())) pieces.pop_back();
    return Text::join(pieces, "/");
}

std::optional<ASRRecipeCoordinate> recipeCoordinate(std::string_view kind) {
    auto pieces = piecesDroppingEmpty(manualRetryBase(kind));
    if (pieces.empty()) return std::nullopt;
    return decodedCoordinateComponent(pieces.back());
}

std::optional<ASRRecipeCoordinate> decodedCoordinateComponent(std::string_view piece) {
    if (!Text::startsWith(piece, "recipe-v")) return std::nullopt;
    auto match = coordinatePattern().firstMatch(piece);
    // The pattern has five groups, and the whole match makes six. The match must also span the
    // entire piece.
    if (!match || match->groups.size() != 6 || match->begin() != 0 || match->end() != piece.size()) return std::nullopt;
    auto group = [&](std::size_t i) { return match->group(piece, i); };

    ASRRecipeCoordinate coordinate;
    auto version = digits<std::int64_t>(group(1));
    if (!version || *version < 1) return std::nullopt;
    coordinate.policyVersion = *version;
    if (group(2) != "x") coordinate.partialGeneration = digits<std::uint64_t>(group(2));
    if (group(3) != "x") coordinate.chunkContextThrough = digits<std::int64_t>(group(3));
    if (group(4) != "x") coordinate.startFrame = digits<std::uint64_t>(group(4));
    std::optional<std::uint64_t> count;
    if (group(5) != "x") count = digits<std::uint64_t>(group(5));
    // Applies the range rule of isValid: "-sx-nx" is accepted as no range, while "-s0-nx",
    // "-sx-n160" and a count of 0 give nothing.
    if (!count) {
        if (coordinate.startFrame) return std::nullopt;
    } else {
        if (!coordinate.startFrame || *count < 1) return std::nullopt;
        coordinate.frameCount = count;
    }
    return coordinate;
}

namespace {
std::optional<std::string> highestWholeFileNamespace(const std::vector<std::string>& kinds) {
    std::optional<std::string> best;
    std::int64_t bestGeneration = 0;
    for (const auto& kind : kinds) {
        std::string ns = namespaceOf(kind);
        if (!isWholeFile(ns)) continue;
        const std::int64_t generation = manualRetryGeneration(kind);
        // The strict comparison leaves a tie with the kind listed first, so the order of the list
        // matters. The test for an empty best is needed because generation 0 would not beat the
        // starting 0.
        if (!best || generation > bestGeneration) {
            best = std::move(ns);
            bestGeneration = generation;
        }
    }
    return best;
}
} // namespace

// The server's kinds decide first, then local ones that were answered. Kinds that were merely
// persisted come last, and there a single "fallback" wins whatever its generation; with no
// evidence the answer is "short".
std::string recoveryWholeFileNamespace(const std::vector<std::string>& serverKinds,
                                       const std::vector<std::string>& answeredLocalKinds,
                                       const std::vector<std::string>& persistedLocalKinds) {
    if (auto ns = highestWholeFileNamespace(serverKinds)) return *ns;
    if (auto ns = highestWholeFileNamespace(answeredLocalKinds)) return *ns;
    for (const auto& kind : persistedLocalKinds)
        if (namespaceOf(kind) == "fallback") return "fallback";
    return "short";
}

// True when the server holds a whole-file kind of the other namespace, such as "fallback/full" for
// a request in "short". Chunk kinds are ignored, and an empty list gives false.
bool recoveryConflictNeedsReplan(std::string_view requestedNamespace, const std::vector<std::string>& serverKinds) {
    for (const auto& kind : serverKinds) {
        const std::string ns = namespaceOf(kind);
        if (isWholeFile(ns) && ns != requestedNamespace) return true;
    }
    return false;
}

} // namespace ASRSemanticOperation

bool ASRRecipeCoordinateRegistry::registerCoordinate(const std::string& ns, const ASRRecipeCoordinate& coordinate) {
    std::lock_guard lock(mutex_);
    // emplace does not overwrite, so the first coordinate of a namespace stays. Registering the
    // same one again succeeds; a different one gives false and changes nothing.
    auto [it, inserted] = coordinates_.emplace(ns, coordinate);
    return inserted || it->second == coordinate;
}

std::string ASRRecipeCoordinateRegistry::resolve(const std::string& kind) const {
    std::optional<ASRRecipeCoordinate> chosen;
    {
        std::lock_guard lock(mutex_);
        std::size_t longest = 0;
        for (const auto& [ns, coordinate] : coordinates_) {
            // The added slash keeps "chunk/1" from matching "chunk/12/live". Among several matches
            // the longest, most specific namespace wins.
            const bool matches = kind == ns || Text::startsWith(kind, ns + "/");
            if (matches && (!chosen || ns.size() > longest)) {
                chosen = coordinate;
                longest = ns.size();
            }
        }
    }
    if (!chosen) return kind;
    // Works on a copy after the lock is released. If the coordinate cannot be added, the kind is
    // returned as it came.
    return ASRSemanticOperation::withRecipeCoordinate(kind, *chosen).value_or(kind);
}

} // namespace scrivet
