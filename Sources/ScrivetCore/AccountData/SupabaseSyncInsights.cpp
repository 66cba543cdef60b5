// The coaching data the backend computes: insights ("user_insights"), committed vocabulary and
// progress ("user_vocabulary", "user_vocab_progress"), due reviews, dictionary fix suggestions, and
// the procedures that act on them. Every reader leaves out what it cannot read.

#include "ScrivetCore/AccountData/SupabaseSync.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace scrivet {

namespace {

// Reads the coaching data that the backend prepares and calls the procedures that change it.
// Fetches take table rows or a procedure's JSON reply and pass each object to a small reader,
// which returns nothing if a required field is unusable and fills in defaults for the rest. The
// actions build a named-parameter body and turn the reply into a bool, a reward or a text. No
// state is kept between calls, so a caller that wants the effect of an action on a list has to
// fetch it again.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Keeps an empty string as a value; only a missing field or one of another type gives nothing.
// Readers that need content use nonEmptyText() instead.
std::optional<std::string> text(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::string> nonEmptyText(const nlohmann::json& object, const char* key) {
    auto value = text(object, key);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// Skips unusable elements one by one: ["a", 1, "b"] gives a and b.
std::vector<std::string> textElements(const nlohmann::json& object, const char* key) {
    std::vector<std::string> out;
    const auto* value = member(object, key);
    if (!value || !value->is_array()) return out;
    for (const auto& element : *value)
        if (element.is_string()) out.push_back(element.get<std::string>());
    return out;
}

// An array whose every element is an object, else nothing.
const nlohmann::json* objectArray(const nlohmann::json& object, const char* key) {
    // The pointer refers into the given object and must not outlive it. One element that is not an
    // object rejects the whole array, so insightSet() then leaves that list empty.
    const auto* value = member(object, key);
    if (!value || !value->is_array()) return nullptr;
    for (const auto& element : *value)
        if (!element.is_object()) return nullptr;
    return value;
}

// An empty needle is found in any text, so the caller has to rule it out first, as example() does.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    return Text::lowercased(haystack).find(Text::lowercased(needle)) != std::string::npos;
}

} // namespace

// Reads a number without failing: what is missing, not a number or out of range gives 0. Fractions
// are cut toward zero, so 2.9 gives 2 and -2.9 gives -2.
std::int64_t SupabaseSync::integerValue(const nlohmann::json* value) {
    if (!value || !value->is_number()) return 0;
    // Has to be tested before is_number_integer(), which is also true for unsigned values. Without
    // this branch 18446744073709551615 would be converted to -1 instead of reading as 0.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        return number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? 0
                   : static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    const double number = std::trunc(value->get<double>());
    // A conversion of a value beyond the range is undefined: such a value reads as 0. 2^63 is the
    // first double beyond the range; the lowest value is exactly -2^63.
    if (!std::isfinite(number) || number >= 9223372036854775808.0 || number < -9223372036854775808.0) return 0;
    return static_cast<std::int64_t>(number);
}

// All three texts must be present and non-empty, since the item is a replacement of one text by
// another and is addressed by its id.
std::optional<TightenItem> SupabaseSync::tighten(const nlohmann::json& object) {
    auto id = nonEmptyText(object, "id");
    auto before = nonEmptyText(object, "before");
    auto after = nonEmptyText(object, "after");
    if (!id || !before || !after) return std::nullopt;
    return TightenItem{std::move(*id), std::move(*before), std::move(*after)};
}

// Accepts two forms. A plain string becomes an example with only "before"; an object may add
// "span" and "after". Both are trimmed, and an example whose "before" is then empty is dropped.
std::optional<InsightExample> SupabaseSync::example(const nlohmann::json& value) {
    if (value.is_string()) {
        auto before = Text::trimmed(value.get<std::string>());
        if (before.empty()) return std::nullopt;
        return InsightExample{std::move(before), std::nullopt, std::nullopt};
    }
    if (!value.is_object()) return std::nullopt;
    auto before = Text::trimmed(text(value, "before").value_or(""));
    if (before.empty()) return std::nullopt;
    // Copied and not moved, because the span check below still reads before.
    InsightExample result{before, std::nullopt, std::nullopt};
    if (auto span = Text::trimmed(text(value, "span").value_or("")); !span.empty() && containsIgnoringCase(before, span))
        result.span = std::move(span);
    if (auto after = Text::trimmed(text(value, "after").value_or("")); !after.empty()) result.after = std::move(after);
    return result;
}

// Only id and weak are required. An unreadable example is skipped without losing the cluster, and
// a count that cannot be read becomes 0.
std::optional<InsightCluster> SupabaseSync::cluster(const nlohmann::json& object) {
    auto id = nonEmptyText(object, "id");
    auto weak = nonEmptyText(object, "weak");
    if (!id || !weak) return std::nullopt;
    InsightCluster result;
    result.id = std::move(*id);
    result.weak = std::move(*weak);
    result.suggested = textElements(object, "suggested");
    result.levels = textElements(object, "levels");
    result.rationale = text(object, "rationale").value_or("");
    result.occurrences = integerValue(member(object, "occurrences"));
    if (const auto* examples = member(object, "examples"); examples && examples->is_array())
        for (const auto& element : *examples)
            if (auto read = example(element)) result.examples.push_back(std::move(*read));
    result.clusterKind = text(object, "cluster_kind").value_or("");
    if (const auto* removable = member(object, "removable"); removable && removable->is_boolean())
        result.removable = removable->get<bool>();
    result.claimScope = text(object, "claim_scope");
    return result;
}

// The two lists are read independently, so a malformed "tighten" does not affect the clusters.
// Within a list, an object that fails its reader is skipped and the others keep their order.
InsightSet SupabaseSync::insightSet(const nlohmann::json& row) {
    InsightSet set;
    if (const auto* suggestions = objectArray(row, "suggestions"))
        for (const auto& object : *suggestions)
            if (auto read = cluster(object)) set.clusters.push_back(std::move(*read));
    set.generatedAt = text(row, "generated_at");
    set.sourceThrough = text(row, "source_through");
    if (const auto* items = objectArray(row, "tighten"))
        for (const auto& object : *items)
            if (auto read = tighten(object)) set.tighten.push_back(std::move(*read));
    return set;
}

// Needs a word and a status that fromRaw() knows. An unknown status drops the item, since there is
// no neutral state to show it in, whereas a missing kind is read as "word".
std::optional<VocabItem> SupabaseSync::vocabItem(const nlohmann::json& row) {
    auto word = nonEmptyText(row, "word");
    if (!word) return std::nullopt;
    auto status = text(row, "status");
    auto parsed = status ? fromRaw<VocabStatus>(*status) : std::nullopt;
    if (!parsed) return std::nullopt;
    VocabItem item;
    item.word = std::move(*word);
    item.replaces = text(row, "replaces");
    item.status = *parsed;
    item.kind = text(row, "kind").value_or("word");
    item.committedAt = text(row, "committed_at").value_or("");
    item.adoptedAt = text(row, "adopted_at");
    item.lastSeenAt = text(row, "last_seen_at");
    return item;
}

// Serves both the progress table's row and the reply of a commit procedure, which use the same
// field names.
VocabProgress SupabaseSync::vocabProgress(const nlohmann::json& object) {
    VocabProgress progress;
    progress.points = integerValue(member(object, "points"));
    progress.streakWeeks = integerValue(member(object, "streak_weeks"));
    progress.bestStreak = integerValue(member(object, "best_streak"));
    progress.lastActionWeek = text(object, "last_action_week");
    return progress;
}

// The reply is flat: the award stands beside the progress fields. {"points": 40, "streak_weeks":
// 2, "awarded": 5} gives 40 points and 2 weeks in progress, and 5 awarded.
std::optional<VocabProgress::Reward> SupabaseSync::reward(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    VocabProgress::Reward result;
    result.progress = vocabProgress(value);
    result.awarded = integerValue(member(value, "awarded"));
    if (const auto* variety = member(value, "variety_bonus"); variety && variety->is_boolean())
        result.variety = variety->get<bool>();
    return result;
}

// Only the word is required. The optional texts stay unset when missing, except the example
// sentence, which becomes empty.
std::optional<ReviewItem> SupabaseSync::reviewItem(const nlohmann::json& object) {
    auto word = nonEmptyText(object, "word");
    if (!word) return std::nullopt;
    ReviewItem item;
    item.word = std::move(*word);
    item.replaces = text(object, "replaces");
    item.exampleSentence = text(object, "example_sentence").value_or("");
    item.exampleSpan = text(object, "example_span");
    item.reviewStage = integerValue(member(object, "review_stage"));
    item.nextReviewAt = text(object, "next_review_at");
    return item;
}

// The kind decides which further column is needed: "fixed" for a spelling, "duplicate_of" for a
// duplicate, none for an everyday word. A row without that column, or with an unknown kind, is
// dropped, so each suggestion returned carries what is needed to act on it.
std::optional<DictionaryFixSuggestion> SupabaseSync::fixSuggestion(const nlohmann::json& row) {
    auto id = text(row, "id");
    auto canonical = text(row, "canonical");
    if (!id || !canonical) return std::nullopt;
    const auto* kind = member(row, "kind");
    std::string word = "spelling";
    // A missing or null kind means spelling, but a kind of another type is an error in the row and
    // drops it.
    if (kind && !kind->is_null()) {
        if (!kind->is_string()) return std::nullopt;
        word = kind->get<std::string>();
    }
    // Starts as Everyday, which the branches below replace; for "everyday" it simply stays.
    DictionaryFixSuggestion suggestion{std::move(*id), std::move(*canonical), DictionaryFixSuggestion::Everyday{}};
    if (word == "spelling") {
        auto fixed = text(row, "fixed");
        if (!fixed) return std::nullopt;
        suggestion.kind = DictionaryFixSuggestion::Spelling{std::move(*fixed)};
    } else if (word == "duplicate") {
        auto of = text(row, "duplicate_of");
        if (!of) return std::nullopt;
        suggestion.kind = DictionaryFixSuggestion::Duplicate{std::move(*of)};
    } else if (word != "everyday") {
        return std::nullopt;
    }
    return suggestion;
}

// Fix and keep go to one procedure and differ in the flag, while delete has its own procedure,
// which takes no flag.
SupabaseSync::RpcCall SupabaseSync::fixAnswerCall(std::string_view id, DictionaryFixAnswer answer) {
    switch (answer) {
    case DictionaryFixAnswer::fix: return {"dictionary_fix_respond", std::string(id), true};
    case DictionaryFixAnswer::keep: return {"dictionary_fix_respond", std::string(id), false};
    case DictionaryFixAnswer::delete_: return {"dictionary_fix_delete", std::string(id), std::nullopt};
    }
    return {"dictionary_fix_delete", std::string(id), std::nullopt};
}

// p_accept is left out, not sent as null, when there is no flag: PostgREST picks a function by its
// parameter names, and an extra one would not match.
nlohmann::json SupabaseSync::RpcCall::body() const {
    nlohmann::json out = {{"p_id", id}};
    if (accept) out["p_accept"] = *accept;
    return out;
}

// At most one row is asked for. No row is a normal state and gives the empty set, while a failed
// request is not caught here.
InsightSet SupabaseSync::fetchInsights(CancelToken token) const {
    const auto reply = rows("rest/v1/user_insights?select=suggestions,generated_at,source_through,tighten&limit=1", token);
    return reply.empty() ? InsightSet::empty() : insightSet(reply.front());
}

bool SupabaseSync::ensureInsightsRefresh(CancelToken token) const {
    return rpcBool("ensure_insights_refresh", nlohmann::json::object(), std::move(token));
}

bool SupabaseSync::requestInsightsRebuild(CancelToken token) const {
    return rpcBool("request_insights_rebuild", nlohmann::json::object(), std::move(token));
}

bool SupabaseSync::dismissTighten(std::string_view id, CancelToken token) const {
    return rpcBool("dismiss_tighten", {{"p_id", id}}, std::move(token));
}

bool SupabaseSync::dismissInsight(std::string_view insightId, CancelToken token) const {
    return rpcBool("dismiss_insight", {{"p_insight_id", insightId}}, std::move(token));
}

// p_replaces is sent in any case, as null when nothing is replaced, so the procedure is called
// with the same three parameter names.
bool SupabaseSync::commitVocab(std::string_view word, const std::optional<std::string>& replaces,
                               std::string_view insightId, CancelToken token) const {
    nlohmann::json body = {{"p_word", word}, {"p_insight_id", insightId}, {"p_replaces", nullptr}};
    if (replaces) body["p_replaces"] = *replaces;
    return rpcBool("commit_vocab", body, std::move(token));
}

std::optional<VocabProgress::Reward> SupabaseSync::commitCut(std::string_view insightId, std::string_view filler,
                                                             CancelToken token) const {
    const auto reply = rpcJSON("commit_cut", {{"p_insight_id", insightId}, {"p_filler", filler}}, std::move(token));
    // Nothing is returned both when there is no reply and when the reply is not an object, so an
    // empty result does not say which of the two happened.
    return reply ? reward(*reply) : std::nullopt;
}

std::optional<VocabProgress::Reward> SupabaseSync::commitVocabPicks(std::string_view insightId,
                                                                    const std::vector<std::string>& words,
                                                                    CancelToken token) const {
    const auto reply = rpcJSON("commit_vocab_picks", {{"p_insight_id", insightId}, {"p_words", words}}, std::move(token));
    return reply ? reward(*reply) : std::nullopt;
}

bool SupabaseSync::retireVocab(std::string_view word, std::string_view kind, CancelToken token) const {
    return rpcBool("retire_vocab", {{"p_word", word}, {"p_kind", kind}}, std::move(token));
}

// One request with a limit of 500, newest commitment first, so with more words the oldest are the
// ones missing. Dismissed words are filtered out by the backend; rows that vocabItem() cannot read
// are dropped here, so the result can be shorter than the reply.
std::vector<VocabItem> SupabaseSync::fetchVocabulary(CancelToken token) const {
    std::vector<VocabItem> items;
    for (const auto& row : rows("rest/v1/user_vocabulary?select=word,replaces,status,kind,committed_at,adopted_at,"
                                "last_seen_at&status=neq.dismissed&order=committed_at.desc&limit=500",
                                token))
        if (auto item = vocabItem(row)) items.push_back(std::move(*item));
    return items;
}

VocabProgress SupabaseSync::fetchVocabProgress(CancelToken token) const {
    const auto reply =
        rows("rest/v1/user_vocab_progress?select=points,streak_weeks,best_streak,last_action_week&limit=1", token);
    return reply.empty() ? VocabProgress::empty() : vocabProgress(reply.front());
}

// Stricter about the array than about its items: one element that is not an object gives an empty
// list, whereas an object without a word is merely skipped. [{"word":"a"}, 3] gives nothing, and
// [{"word":"a"}, {}] gives one item.
std::vector<ReviewItem> SupabaseSync::fetchDueReviews(CancelToken token) const {
    const auto reply = rpcJSON("due_reviews", nlohmann::json::object(), std::move(token));
    std::vector<ReviewItem> items;
    if (!reply || !reply->is_array()) return items;
    for (const auto& element : *reply)
        if (!element.is_object()) return {};
    for (const auto& element : *reply)
        if (auto item = reviewItem(element)) items.push_back(std::move(*item));
    return items;
}

// Any JSON object counts as success and its content is not read; a missing reply or another type
// gives false.
bool SupabaseSync::markReviewed(std::string_view word, std::string_view kind, CancelToken token) const {
    const auto reply = rpcJSON("mark_reviewed", {{"p_word", word}, {"p_kind", kind}}, std::move(token));
    return reply && reply->is_object();
}

// Oldest first, so suggestions can be worked through in the order in which they were created.
std::vector<DictionaryFixSuggestion> SupabaseSync::pendingFixSuggestions(CancelToken token) const {
    std::vector<DictionaryFixSuggestion> suggestions;
    for (const auto& row : rows("rest/v1/dictionary_fix_suggestions?status=eq.pending&select=id,canonical,fixed,kind,"
                                "duplicate_of&order=created_at.asc",
                                token))
        if (auto suggestion = fixSuggestion(row)) suggestions.push_back(std::move(*suggestion));
    return suggestions;
}

// Returns the text the procedure answers with. Unlike the fetches above, it throws when the reply
// is not a JSON string. The call has already been made by then, so this error does not show that
// the answer had no effect.
std::string SupabaseSync::answerFixSuggestion(std::string_view id, DictionaryFixAnswer answer, CancelToken token) const {
    const auto call = fixAnswerCall(id, answer);
    const auto reply = rpcJSON(call.name, call.body(), std::move(token));
    if (!reply || !reply->is_string()) throw ScrivetError::decoding("fix suggestion answer is not a JSON text");
    return reply->get<std::string>();
}

} // namespace scrivet
