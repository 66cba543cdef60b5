/*
 * Turns a take's recorded marks into one line of key=value text, and extends such a line into a
 * report. Assembly picks a clock, computes the spans and copies the labels; rendering then prints
 * the fields in a fixed order, with "-" for an absent one. The report takes the finished line as
 * text and appends the route decision, platform, build and, where given, a checked summary group
 * and the destination. The separate route line uses the same decision text as the report.
 */
#include "ScrivetCore/Model/LatencyLine.hpp"

#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <vector>

namespace scrivet {

namespace {

using Stage = LatencyInstrumentation::Stage;
using Marks = TakeLatencyMarks;

std::optional<std::uint64_t> tickOf(const Marks::Snapshot& snapshot, Stage stage) {
    const auto it = snapshot.ticks.find(stage);
    if (it == snapshot.ticks.end()) return std::nullopt;
    return it->second;
}

// ms(later - earlier), truncated; none without both ticks or when the later one is earlier.
std::optional<std::int64_t> monoSpan(const Marks::Snapshot& snapshot, Stage earlier, Stage later) {
    const auto from = tickOf(snapshot, earlier);
    const auto to = tickOf(snapshot, later);
    // Ticks are unsigned, so without the order check a later stage with the smaller tick would
    // wrap to a huge span.
    if (!from || !to || *to < *from) return std::nullopt;
    // Division drops the remainder: 1,999,999 ticks give 1 ms.
    return std::int64_t((*to - *from) / 1'000'000);
}

// A wall clock can be set back between two readings; such a pair gives no span instead of a
// negative one.
std::optional<std::int64_t> wallSpan(std::optional<std::int64_t> from, std::optional<std::int64_t> to) {
    if (!from || !to || *to < *from) return std::nullopt;
    return *to - *from;
}

std::string_view routeText(Marks::Route route) { return route == Marks::Route::soniox ? "soniox" : "groq"; }

// A recorded absence prints "none", which stays distinct from the "-" that field() prints when no
// completion was recorded at all.
std::string_view completionText(Marks::Completion completion) {
    switch (completion) {
    case Marks::Completion::piggyback: return "piggyback";
    case Marks::Completion::completeFirst: return "complete_first";
    case Marks::Completion::claim: return "claim";
    case Marks::Completion::absent: return "none";
    }
    return "-";
}

std::string_view effortText(Marks::Effort effort) {
    switch (effort) {
    case Marks::Effort::low: return "low";
    case Marks::Effort::medium: return "medium";
    case Marks::Effort::skip: return "skip";
    }
    return "-";
}

std::string_view skipText(Marks::Skip skip) {
    switch (skip) {
    case Marks::Skip::notSkipped: return "none";
    case Marks::Skip::short3: return "short3";
    case Marks::Skip::spelled: return "spelled";
    case Marks::Skip::other: return "other";
    }
    return "-";
}

// The name brings its own leading blank and equals sign, as in " route=", so fields can be
// appended one after another without a separator.
template <class T, class Text>
void field(std::string& out, std::string_view name, const std::optional<T>& value, Text text) {
    out += name;
    if (value) out += text(*value);
    else out += '-';
}

void number(std::string& out, std::string_view name, const std::optional<std::int64_t>& value) {
    field(out, name, value, [](std::int64_t v) { return std::to_string(v); });
}

// " decision=…" text shared by the report and the route line, without the leading blank.
std::string decisionText(const std::optional<SonioxRouteDecision>& decision) {
    // No decision reads as groq, but its reason stays "-", which tells it from a groq decision
    // that carries a reason.
    if (!decision) return "decision=groq reason=- config=-";
    if (const auto* attempt = std::get_if<SonioxRouteDecision::AttemptSoniox>(&decision->value))
        return "decision=attempt reason=- config=" + std::to_string(attempt->configVersion);
    // Every alternative other than an attempt must be GroqOnly here; std::get throws for anything
    // else.
    const auto& groq = std::get<SonioxRouteDecision::GroqOnly>(decision->value);
    return "decision=groq reason=" + std::string(toRaw(groq.reason)) + " config=-";
}

bool isOctal(std::string_view v) { return v.size() == 1 && v[0] >= '0' && v[0] <= '7'; }

// Empty text passes, so both callers test for emptiness themselves.
bool isDigits(std::string_view v) {
    for (char c : v)
        if (c < '0' || c > '9') return false;
    return true;
}

// "-", "0", or one to six digits without a leading zero.
bool isCount(std::string_view v) {
    if (v == "-" || v == "0") return true;
    return !v.empty() && v.size() <= 6 && v[0] != '0' && isDigits(v);
}

// 0 to 63 without a leading zero.
bool isSlot(std::string_view v) {
    if (v.empty() || v.size() > 2 || !isDigits(v) || (v.size() == 2 && v[0] == '0')) return false;
    // The checks above leave one or two digits, so stoi can neither throw nor overflow.
    return std::stoi(std::string(v)) <= 63;
}

} // namespace

// The spans from the stop and to the insert use one clock throughout, named in the line. Wall time
// is chosen only when the anchors hold a stop tap; anchors with just an insert time still give
// monotonic spans.
LatencyLine LatencyLine::assemble(const TakeLatencyMarks::Snapshot& snapshot, const std::optional<WallAnchors>& wall) {
    LatencyLine line;
    line.takeID = opaqueTakeID(snapshot.takeID);
    line.route = snapshot.route;
    line.completion = snapshot.completion;
    line.effort = snapshot.effort;
    line.skip = snapshot.skip;
    line.serverTotalMs = snapshot.serverTotalMs;
    line.bootMs = snapshot.isolateBootMs;
    // Strictly below the threshold counts as cold. Without a boot time the flag stays unset and
    // prints "-", not "false".
    if (line.bootMs) line.cold = *line.bootMs < coldIsolateBootThresholdMs;
    // Taken from ticks even when the line's clock is wall, so this span need not agree to the
    // millisecond with the wall spans.
    line.cleanupMs = monoSpan(snapshot, Stage::evidenceAccepted, Stage::finalTextReady);
    if (!wall || !wall->stopTappedAtMillis) {
        line.clock = Clock::mono;
        line.stopToEvidenceMs = monoSpan(snapshot, Stage::stopRequested, Stage::evidenceAccepted);
        line.evidenceToInsertMs = monoSpan(snapshot, Stage::evidenceAccepted, Stage::insertDispatched);
        line.stopToInsertedMs = monoSpan(snapshot, Stage::stopRequested, Stage::insertDispatched);
        return line;
    }
    line.clock = Clock::wall;
    const std::optional<std::int64_t> stop = wall->stopTappedAtMillis;
    const std::optional<std::int64_t> evidence = snapshot.wallMillis(Stage::evidenceAccepted);
    // The anchor's insert time wins over the snapshot's own, which serves only when the anchor has
    // none.
    const std::optional<std::int64_t> dispatched = wall->insertDispatchedAtMillis
                                                       ? wall->insertDispatchedAtMillis
                                                       : snapshot.wallMillis(Stage::insertDispatched);
    // With stop at 1000, evidence at 1400 and dispatch at 2100 the spans are 400, 700 and 1100.
    // Each is checked alone, so missing evidence still leaves the stop-to-insert span.
    line.stopToEvidenceMs = wallSpan(stop, evidence);
    line.evidenceToInsertMs = wallSpan(evidence, dispatched);
    line.stopToInsertedMs = wallSpan(stop, dispatched);
    return line;
}

// The line must start with the shared prefix, because PrevLatencyReport::render refuses text
// without it.
std::string LatencyLine::render() const {
    std::string out(PrevLatencyReport::linePrefix);
    out += takeID.value_or("-");
    field(out, " route=", route, routeText);
    field(out, " completion=", completion, completionText);
    field(out, " effort=", effort, effortText);
    field(out, " skip=", skip, skipText);
    number(out, " stop_to_evidence_ms=", stopToEvidenceMs);
    number(out, " cleanup_ms=", cleanupMs);
    number(out, " evidence_to_insert_ms=", evidenceToInsertMs);
    number(out, " stop_to_inserted_ms=", stopToInsertedMs);
    number(out, " server_total_ms=", serverTotalMs);
    number(out, " boot_ms=", bootMs);
    field(out, " cold=", cold, [](bool v) { return v ? "true" : "false"; });
    out += " clock=";
    out += clock == Clock::mono ? "mono" : "wall";
    return out;
}

std::optional<std::string> LatencyLine::opaqueTakeID(std::string_view takeID) {
    std::string lowered = Text::lowercased(takeID);
    // Requires the 36-character UUID form, so any other text used as a take id is printed as "-"
    // instead of being copied into the line.
    if (lowered.size() != 36 || !Uuid::parse(lowered)) return std::nullopt;
    return lowered;
}

// Accepts either the first five keys or all eight, in table order. "sp_t=1 sp_h=0 sp_l=12 sp_g=-
// sp_d=0" passes; the same tokens in another order fail, as does a count such as "012".
bool PrevLatencyReport::isSpecGroup(std::string_view summary) {
    const std::vector<std::string> tokens = Text::split(summary, " ");
    if (tokens.size() != 5 && tokens.size() != 8) return false;
    struct Key {
        std::string_view name;
        bool (*valid)(std::string_view);
    };
    // Tokens are matched to keys by position, so the order here is part of the format, and the
    // group sizes tested above must never exceed the table's length.
    static constexpr Key keys[] = {{"sp_t=", isOctal}, {"sp_h=", isOctal}, {"sp_l=", isCount}, {"sp_g=", isCount},
                                   {"sp_d=", isCount}, {"sp_x=", isOctal}, {"sp_k=", isCount}, {"sp_n=", isSlot}};
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string_view token = tokens[i];
        // The prefix test runs first, which guarantees that the substr offset lies within the
        // token.
        if (!Text::startsWith(token, keys[i].name) || !keys[i].valid(token.substr(keys[i].name.size()))) return false;
    }
    return true;
}

std::optional<std::string> PrevLatencyReport::render(std::string_view line,
                                                     const std::optional<SonioxRouteDecision>& decision,
                                                     std::string_view platform, std::int64_t build,
                                                     const std::optional<std::string>& spec,
                                                     const std::optional<TakeDestination>& destination) {
    if (!Text::startsWith(line, linePrefix)) return std::nullopt;
    std::string report(line);
    report += ' ';
    report += decisionText(decision);
    report += " platform=";
    report += platform;
    report += " build=";
    // A negative build number prints as 0.
    report += std::to_string(build < 0 ? 0 : build);
    // A group that fails the check is left out and the rest of the report is still produced.
    if (spec && isSpecGroup(*spec)) {
        report += ' ';
        report += *spec;
    }
    if (destination) {
        report += " dest=";
        report += toRaw(*destination);
    }
    return report;
}

// A take id that is not a UUID prints as "-", as it does in the latency line, so the two lines of
// one take carry the same id text.
std::string SonioxRouteLine::render(std::string_view takeID, const SonioxRouteDecision& decision) {
    return "soniox route take=" + LatencyLine::opaqueTakeID(takeID).value_or("-") + " " + decisionText(decision);
}

} // namespace scrivet
