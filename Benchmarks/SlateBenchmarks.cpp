// The Slate's pure rules at realistic sizes: routing a spoken command against a note list of
// accented titles (100 and 1,000 notes), parsing and converting long notes (5 KB and 50 KB of
// mixed markdown), and clamping the caret at the end of a long note.

#include "ScrivetCore/Slate/SlateCommand.hpp"
#include "ScrivetCore/Slate/SlateFormatting.hpp"
#include "ScrivetCore/Slate/SlateMarkdown.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace scrivet;

std::vector<std::string> noteTitles(std::size_t count) {
    const std::vector<std::string> subjects = {
        "Réunion avec Zoë Delacroix", "Einkaufsliste für die Straße", "Trip to São Paulo", "Ideas for Kraków offsite",
        "Notes from Åsa's talk",      "Björk playlist",              "Ñandú research",    "Groceries — weekly",
        "Q3 plan for Renée",          "Crème brûlée recipe",         "Dvořák concert",     "İstanbul itinerary",
    };
    std::vector<std::string> titles;
    titles.reserve(count);
    for (std::size_t i = 0; i < count; ++i) titles.push_back(subjects[i % subjects.size()] + " " + std::to_string(i / subjects.size() + 1));
    return titles;
}

// Mixed markdown: headings, bullets, numbered items, checkboxes, dividers and prose with accents.
std::string longNote(std::size_t bytes) {
    const std::string block =
        "# Offsite in Zürich\n"
        "Agenda drafted with José and Renée after the call on Tuesday; the venue near the Bahnhofstraße is booked.\n"
        "  - Book flights for Zoë and Åsa\n"
        "  - Confirm the café for the team dinner\n"
        "1. Budget review\n"
        "2. Roadmap for Q3, including the Kraków hires\n"
        "- [ ] Send the slides to François\n"
        "- [x] Reserve the meeting room\n"
        "---\n"
        "\n";
    std::string out;
    while (out.size() < bytes) out += block;
    return out;
}

void BM_RouteAppendCommand(benchmark::State& state) {
    const auto titles = noteTitles(static_cast<std::size_t>(state.range(0)));
    // The name matches only by containment near the end of the list, so every title is compared.
    const std::string transcript = "Add to İstanbul itinerary: book the ferry to Kadıköy for Ayşe and Jürgen.";
    for (auto _ : state) benchmark::DoNotOptimize(SlateCommandRouter::route(transcript, titles));
}
BENCHMARK(BM_RouteAppendCommand)->Arg(100)->Arg(1000);

void BM_RoutePlainText(benchmark::State& state) {
    const auto titles = noteTitles(static_cast<std::size_t>(state.range(0)));
    const std::string transcript =
        "So I talked to Renée about the Zürich offsite and we agreed to move the budget review to Thursday, "
        "after the café opens; José will send the slides.";
    for (auto _ : state) benchmark::DoNotOptimize(SlateCommandRouter::route(transcript, titles));
}
BENCHMARK(BM_RoutePlainText)->Arg(100)->Arg(1000);

void BM_MarkdownParse(benchmark::State& state) {
    const auto note = longNote(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(SlateMarkdown::parse(note));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(note.size()));
}
BENCHMARK(BM_MarkdownParse)->Arg(5 * 1024)->Arg(50 * 1024);

void BM_MakeChecklist(benchmark::State& state) {
    const auto note = longNote(5 * 1024);
    for (auto _ : state) benchmark::DoNotOptimize(SlateChecklist::makeChecklist(note));
}
BENCHMARK(BM_MakeChecklist);

void BM_CaretClampAtTheEnd(benchmark::State& state) {
    const auto note = longNote(50 * 1024) + "  - last item";
    const std::int64_t nearEnd = static_cast<std::int64_t>(note.size()); // past the end: clamped to the length
    for (auto _ : state) benchmark::DoNotOptimize(SlateCaret::clamp(note, nearEnd, std::nullopt));
}
BENCHMARK(BM_CaretClampAtTheEnd);

} // namespace
