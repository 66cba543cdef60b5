#pragma once
// Semantic operation kinds of recognition requests ('short/biased', 'chunk/3/unbiased/prompt-drop',
// 'chunk/3/biased/recipe-v2-p7-cx-s16000-n32000/manual-retry-1'): builders, parsers, the recovery
// rules, and the per-take registry of recipe coordinates.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

// Which recipe produced a request. Valid when policyVersion ≥ 1, chunkContextThrough is absent or
// ≥ 0, and startFrame and frameCount are both absent or both present with frameCount ≥ 1.
struct ASRRecipeCoordinate {
    std::int64_t policyVersion = 1;
    std::optional<std::uint64_t> partialGeneration;
    std::optional<std::int64_t> chunkContextThrough;
    std::optional<std::uint64_t> startFrame;
    std::optional<std::uint64_t> frameCount;
    bool operator==(const ASRRecipeCoordinate&) const = default;

    bool isValid() const;
    // "recipe-v<v>-p<p>-c<c>-s<s>-n<n>", absent fields as "x"; nothing when invalid.
    std::optional<std::string> text() const;
};

namespace ASRSemanticOperation {

// Builders.
std::string take(std::string_view ns, std::string_view phase);
std::string chunk(std::int64_t sequence, std::string_view phase);
std::string promptDrop(std::string_view kind);
std::optional<std::string> withRecipeCoordinate(std::string_view kind, const ASRRecipeCoordinate& coordinate);
std::optional<std::string> manualRetryGenerationFrom(std::string_view kind, std::int64_t generation);

// Parsers.
std::optional<std::int64_t> chunkSequence(const std::optional<std::string>& kind);
std::int64_t manualRetryGeneration(std::string_view kind);
std::string manualRetryBase(std::string_view kind);
std::string recipeBase(std::string_view kind);
std::optional<ASRRecipeCoordinate> recipeCoordinate(std::string_view kind);
// One piece read as a coordinate (the whole piece must be the text form).
std::optional<ASRRecipeCoordinate> decodedCoordinateComponent(std::string_view piece);

// Recovery.
std::string recoveryWholeFileNamespace(const std::vector<std::string>& serverKinds,
                                       const std::vector<std::string>& answeredLocalKinds,
                                       const std::vector<std::string>& persistedLocalKinds);
bool recoveryConflictNeedsReplan(std::string_view requestedNamespace, const std::vector<std::string>& serverKinds);

} // namespace ASRSemanticOperation

// The recipe coordinates of one take, by canonical namespace. A namespace's coordinate never
// changes once set.
//
// Thread safety: every member may be called from any thread.
class ASRRecipeCoordinateRegistry {
public:
    // True when stored, or when the namespace already holds an equal coordinate.
    bool registerCoordinate(const std::string& ns, const ASRRecipeCoordinate& coordinate);
    // The kind carrying the coordinate of its longest registered namespace, or the kind unchanged.
    std::string resolve(const std::string& kind) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, ASRRecipeCoordinate> coordinates_;
};

} // namespace scrivet
