// The main-thread cost of one insertion's dispatch (focus and field reads, clipboard snapshot and
// write, the paste keys), over fakes and on a real desktop: with a 4 MB image on the clipboard,
// and with the focused application hung (stopped), so that every accessibility call meets its bound.
// The desktop cases need DISPLAY and a session bus (Scripts/desktop-session); this program is also
// the test window they type into (--window).

#include "Platform/Pasteboard/Pasteboard.hpp"
#include "Platform/Accessibility/FieldAccess.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetMac/Insertion/Linux/DesktopInsertion.hpp"
#include "ScrivetMac/Insertion/TextInserter.hpp"
#include "Support/InsertionDesktop.hpp"
#include "Support/InsertionPlatformFakes.hpp"
#include "Support/InsertionTestWindow.hpp"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
constexpr std::size_t imageBytes = 4 * 1024 * 1024;

PasteboardContents clipboardWithImage() {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    png.resize(imageBytes, '\x5a');
    return {{"text/plain", "the user's clipboard"}, {"image/png", png}};
}

void InsertDispatchOverFakesWith4MBImage(benchmark::State& state) {
    testing::FakeAccessibility accessibility;
    testing::FakePasteboard pasteboard;
    testing::FakeKeySynthesizer keys;
    testing::FakeWorkspace workspace;
    workspace.setFrontmost(RunningApplication{4242, "org.example.Editor", "Editor"});
    const auto field = accessibility.addField({.role = "AXTextArea", .value = "Dear Ann, "});
    accessibility.focus(field);
    ManualClock clock;
    RunLoop mainQueue;
    TextInserter inserter(accessibility, pasteboard, keys, workspace, clock, mainQueue);
    pasteboard.setContents(clipboardWithImage());
    for (auto _ : state) {
        benchmark::DoNotOptimize(inserter.insert("thanks for the notes, see you at the café"));
        state.PauseTiming();
        clock.advance(TextInserter::restoreDelay); // the user's clipboard comes back
        mainQueue.runUntilIdle();
        state.ResumeTiming();
    }
}
BENCHMARK(InsertDispatchOverFakesWith4MBImage)->Unit(benchmark::kMicrosecond);

// The desktop: our Qt application, the insertion over the Linux implementations, the test window.
struct Desktop {
    Desktop() : app(argc, argv), insertion(clock, mainQueue, atspiClock) { clock.advance(1s); }

    static inline int argc = 1;
    static inline char name[] = "insertion-benchmarks";
    static inline char* argv[] = {name, nullptr};
    QGuiApplication app;
    ManualClock clock;
    SystemClock atspiClock;
    RunLoop mainQueue;
    DesktopInsertion insertion;
};

std::string selfPath;

Desktop* desktop(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("DISPLAY is unset: run inside Scripts/desktop-session");
        return nullptr;
    }
    static Desktop* shared = new Desktop; // lives for the process: one AT-SPI client per process
    if (!shared->insertion.isAccessibilityAvailable()) {
        state.SkipWithError("no accessibility bus");
        return nullptr;
    }
    return shared;
}

// Lets the restore of the user's clipboard run.
void restoreClipboard(Desktop& d) {
    d.clock.advance(TextInserter::restoreDelay);
    d.mainQueue.runUntilIdle();
}

void InsertDispatchOnTheDesktopWith4MBImage(benchmark::State& state) {
    Desktop* d = desktop(state);
    if (!d) return;
    testing::TestWindowProcess window(d->mainQueue);
    if (!window.open(QString::fromStdString(selfPath),
                     {"--window", "--focus", "text", "--own-clipboard", "--image-bytes", QString::number(imageBytes)})) {
        state.SkipWithError("the test window never became ready");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // The window owns the 4 MB clipboard again: the snapshot crosses the X server.
        const auto before = d->insertion.pasteboard().changeCount();
        window.command("own");
        testing::pumpUntil(d->mainQueue, [&] { return d->insertion.pasteboard().changeCount() != before; }, 5s);
        state.ResumeTiming();
        benchmark::DoNotOptimize(d->insertion.inserter().insert("thanks for the notes "));
        state.PauseTiming();
        testing::pumpUntil(d->mainQueue, [] { return false; }, 50ms); // the window takes the paste
        restoreClipboard(*d);
        state.ResumeTiming();
    }
}
BENCHMARK(InsertDispatchOnTheDesktopWith4MBImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void InsertDispatchOnTheDesktopWithAHungApplication(benchmark::State& state) {
    Desktop* d = desktop(state);
    if (!d) return;
    testing::TestWindowProcess window(d->mainQueue);
    const int pid = window.open(QString::fromStdString(selfPath), {"--window", "--focus", "line"});
    if (!pid) {
        state.SkipWithError("the test window never became ready");
        return;
    }
    // Our own clipboard: a stopped owner would hold the snapshot for the clipboard's own time-out.
    d->insertion.pasteboard().setContents(Pasteboard::plainTextContents("the user's clipboard"));
    ::kill(pid, SIGSTOP);
    for (auto _ : state) {
        benchmark::DoNotOptimize(d->insertion.inserter().insert("hello"));
        state.PauseTiming();
        restoreClipboard(*d);
        state.ResumeTiming();
    }
    ::kill(pid, SIGCONT);
}
BENCHMARK(InsertDispatchOnTheDesktopWithAHungApplication)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// One reading of a watched field after a paste: the whole text of a 100,000-character text edit
// (Text.GetText over the accessibility bus), as the edit observation takes it every 1.5 s.
void FieldReadOf100000CharactersOnTheDesktop(benchmark::State& state) {
    Desktop* d = desktop(state);
    if (!d) return;
    const std::string sentence = "Meet Zo\u00eb at Caf\u00e9 M\u00fcller, 12 Rue de l'\u00c9glise, then run kubectl. ";
    std::string text;
    while (Text::graphemeCount(text) + Text::graphemeCount(sentence) <= 100'000) text += sentence;
    while (Text::graphemeCount(text) < 100'000) text += "x";
    testing::TestWindowProcess window(d->mainQueue);
    if (!window.open(QString::fromStdString(selfPath), {"--window", "--focus", "text", "--text", QString::fromStdString(text)})) {
        state.SkipWithError("the test window never became ready");
        return;
    }
    const auto focused = d->insertion.accessibility().focusedElement(2s);
    if (!focused.element) {
        state.SkipWithError("no focused field");
        return;
    }
    std::size_t characters = 0;
    for (auto _ : state) {
        const auto value = d->insertion.fieldAccess().readValue(*focused.element, 5s);
        if (!value) {
            state.SkipWithError("the field could not be read");
            return;
        }
        characters = Text::graphemeCount(*value);
    }
    state.counters["characters"] = static_cast<double>(characters);
}
BENCHMARK(FieldReadOf100000CharactersOnTheDesktop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace
} // namespace scrivet

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--window") == 0) return scrivet::testing::runInsertionTestWindow(argc - 1, argv + 1);
    scrivet::selfPath = argv[0];
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
