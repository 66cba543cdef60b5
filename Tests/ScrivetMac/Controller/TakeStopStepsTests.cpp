/*
 * Feeds nanosecond marks into a TakeStopSteps and compares the whole rendered line, so a change in
 * wording, field order or rounding fails here. A step's figure runs from the nearest preceding
 * step that has a mark to its own mark; a step that cannot be measured prints a dash. The total
 * spans the stop request to the dispatched insert, and the last figure is that total less
 * recognition and clean-up.
 */
#include "ScrivetMac/Controller/TakeStopSteps.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace scrivet;

namespace {

using Step = TakeStopSteps::Step;
constexpr std::uint64_t ms = 1'000'000;
constexpr std::uint64_t stop = 5'000 * ms;

std::string lineOf(const std::vector<std::pair<Step, std::uint64_t>>& marks) {
    TakeStopSteps steps;
    for (const auto& [step, nanos] : marks) steps.mark(step, nanos);
    return steps.render("T");
}

} // namespace

TEST(TakeStopSteps, LineSplitsTheStopIntoStepsAndTellsOurPartFromTheServices) {
    struct Case {
        const char* name;
        std::vector<std::pair<Step, std::uint64_t>> marks;
        const char* line;
    };
    // Entries stand in step order, which the edits below rely on: index 4 is the upload and the
    // first entry is the stop.
    const std::vector<std::pair<Step, std::uint64_t>> durable{
        {Step::stopRequested, stop},
        {Step::captureStopped, stop + 2 * ms},
        {Step::runStarted, stop + 2 * ms + 300'000},
        {Step::audioOnDisk, stop + 6 * ms},
        {Step::uploadStarted, stop + 9 * ms},
        {Step::transcriptReady, stop + 19 * ms},
        {Step::cleanedTextReady, stop + 24 * ms},
        {Step::resultReceived, stop + 25 * ms},
        {Step::insertStarted, stop + 27 * ms},
        {Step::insertDispatched, stop + 31 * ms + 60'000},
    };
    // Without the seal mark the upload is measured from the run's start: 9.0 - 2.3 = 6.7 ms, while
    // the total and our share stay the same.
    auto withoutSeal = durable;
    std::erase_if(withoutSeal, [](const auto& mark) { return mark.first == Step::audioOnDisk; });
    // The seal ends at 6 ms, after the upload began, so the upload prints a dash and recognition
    // takes 19 - 5 = 14 ms; our share falls to 31.06 - 14 - 5 = 12.06, printed as 12.1.
    auto uploadBeforeSeal = durable;
    uploadBeforeSeal[4].second = stop + 5 * ms; // the upload overlapped the seal
    auto withoutStop = durable;
    withoutStop.erase(withoutStop.begin());
    // Clean-up then reaches back to the seal, 24 - 6 = 18 ms, and our share is a dash because
    // recognition is unknown.
    auto withoutRecognition = durable;
    std::erase_if(withoutRecognition, [](const auto& mark) {
        return mark.first == Step::uploadStarted || mark.first == Step::transcriptReady;
    });
    for (const auto& c : std::vector<Case>{
             {"durable", durable,
              "take steps take=T capture_ms=2.0 start_ms=0.3 seal_ms=3.7 upload_ms=3.0 recognition_ms=10.0 "
              "cleanup_ms=5.0 handoff_ms=1.0 finish_ms=2.0 paste_ms=4.1 total_ms=31.1 ours_ms=16.1"},
             {"noJournal", withoutSeal,
              "take steps take=T capture_ms=2.0 start_ms=0.3 seal_ms=- upload_ms=6.7 recognition_ms=10.0 "
              "cleanup_ms=5.0 handoff_ms=1.0 finish_ms=2.0 paste_ms=4.1 total_ms=31.1 ours_ms=16.1"},
             {"uploadBeforeSeal", uploadBeforeSeal,
              "take steps take=T capture_ms=2.0 start_ms=0.3 seal_ms=3.7 upload_ms=- recognition_ms=14.0 "
              "cleanup_ms=5.0 handoff_ms=1.0 finish_ms=2.0 paste_ms=4.1 total_ms=31.1 ours_ms=12.1"},
             {"noStop", withoutStop,
              "take steps take=T capture_ms=- start_ms=0.3 seal_ms=3.7 upload_ms=3.0 recognition_ms=10.0 "
              "cleanup_ms=5.0 handoff_ms=1.0 finish_ms=2.0 paste_ms=4.1 total_ms=- ours_ms=-"},
             {"noRecognitionMarks", withoutRecognition,
              "take steps take=T capture_ms=2.0 start_ms=0.3 seal_ms=3.7 upload_ms=- recognition_ms=- "
              "cleanup_ms=18.0 handoff_ms=1.0 finish_ms=2.0 paste_ms=4.1 total_ms=31.1 ours_ms=-"},
         }) {
        EXPECT_EQ(lineOf(c.marks), c.line) << c.name;
    }
}

TEST(TakeStopSteps, AStepKeepsItsFirstMarkAndAnEmptyMarkIsNone) {
    TakeStopSteps steps;
    steps.mark(Step::insertDispatched, std::nullopt);
    // Zero counts as no mark, just like nullopt, so the first real time, 7 ms, still finds the
    // place free.
    steps.mark(Step::insertDispatched, 0);
    EXPECT_EQ(steps.tick(Step::insertDispatched), std::nullopt);
    steps.mark(Step::insertDispatched, 7 * ms);
    steps.mark(Step::insertDispatched, 9 * ms);
    EXPECT_EQ(steps.tick(Step::insertDispatched), 7 * ms);
    EXPECT_EQ(TakeStopSteps().render(""),
              "take steps take=- capture_ms=- start_ms=- seal_ms=- upload_ms=- recognition_ms=- cleanup_ms=- "
              "handoff_ms=- finish_ms=- paste_ms=- total_ms=- ours_ms=-");
}
