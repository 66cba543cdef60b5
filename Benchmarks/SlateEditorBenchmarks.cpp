// One keystroke in the Slate's note body, on a note of 10 KB and of 200 KB of markdown (headings,
// bullets, numbered items, checkboxes, accented names): the key typed in the middle of a list line,
// the touched line restyled, the whole text reported to the store, and the store's update with its
// "edited" version coalesced into the last one. Typing and Backspace alternate, so the note keeps its
// size. The goal is a frame: under 16 ms.

#include "BenchmarkFolder.hpp"

#include "ScrivetMac/Slate/SlateLiveEditor.hpp"
#include "ScrivetMac/Slate/SlateNoteBody.hpp"

#include "Support/FakeAppearance.hpp"
#include "Support/OffscreenRendering.hpp"

#include "ScrivetCore/Store/SlateNotesStore.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <QtGui/QKeyEvent>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>

#include <benchmark/benchmark.h>

#include <array>
#include <string>

namespace {

using namespace scrivet;

// About `bytes` of a working note: sections with lists, checklists and numbered steps.
std::string markdownNote(std::size_t bytes) {
    const std::array<const char*, 8> lines = {
        "## Réunion avec Zoë et François\n",
        "- relire le contrat de bail, 14 rue de la Roquette\n",
        "- [ ] envoyer les diapositives à jose.garcia@example.com\n",
        "- [x] réserver le train pour Kraków avec Renée\n",
        "  1. vérifier le budget T3 : 12 500 € pour São Paulo\n",
        "Notes prises pendant l'exposé d'Åsa sur la logistique à İstanbul et le dépôt de la Bahnhofstraße.\n",
        "* demander à Dr. Müller le Ärztebrief avant jeudi\n",
        "\n",
    };
    std::string text = "# Carnet de la semaine\n";
    for (std::size_t i = 0; text.size() < bytes; ++i) text += lines[i % lines.size()];
    return text;
}

void BM_SlateEditorKeystroke(benchmark::State& state) {
    testsupport::offscreenApplication();
    bench::Folder folder;
    ManualClock clock;
    RunLoop queue;
    const auto store = SlateNotesStore::create({folder.path}, clock, queue);
    const auto id = store->newNote();
    store->update(id, markdownNote(std::size_t(state.range(0)) * 1024));
    testsupport::FakeAppearance appearance;
    SlateNoteBody body(*store, id, appearance, [](const Uuid&) {});
    body.resize(600, 800);
    body.show();
    SlateLiveEditor& editor = body.editor();

    // The caret at the end of a bullet line in the middle of the note.
    QTextBlock block = editor.document()->findBlockByNumber(editor.document()->blockCount() / 2);
    while (!block.text().startsWith(QStringLiteral("- relire"))) block = block.next();
    QTextCursor caret(block);
    caret.movePosition(QTextCursor::EndOfBlock);
    editor.setTextCursor(caret);

    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    bool typed = false;
    for (auto _ : state) {
        QCoreApplication::sendEvent(&editor, typed ? &backspace : &letter);
        typed = !typed;
    }
    benchmark::DoNotOptimize(store->note(id)->text.size());
    state.SetLabel(std::to_string(store->note(id)->text.size() / 1024) + " KB");
}
BENCHMARK(BM_SlateEditorKeystroke)->Arg(10)->Arg(200)->Unit(benchmark::kMicrosecond);

} // namespace
