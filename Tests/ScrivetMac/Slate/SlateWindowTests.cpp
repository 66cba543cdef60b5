// The Slate's placeholder window offscreen: title and size, the active note's text shown and edited
// back into the store, a typed first note, the microphone and "Insert" buttons wired to the view's
// actions, the window only hidden when ordered out, and its place kept under "ScrivetSlate".

#include "SlateNotebookTesting.hpp"
#include "ScrivetMac/Slate/SlatePlaceholderWindow.hpp"

#include "ScrivetMac/Widgets/WindowFrame.hpp"

#include "Support/OffscreenRendering.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/Clock.hpp"

#include <QtGui/QScreen>

#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>

namespace scrivet::slatetest {
namespace {

class SlateWindowTest : public ::testing::Test {
protected:
    SlateWindowTest() {
        testsupport::offscreenApplication();
        window = make();
    }
    std::unique_ptr<SlatePlaceholderWindow> make() {
        SlateView view;
        view.slate = &store;
        view.hotkeyLabel = "⌃⇧S";
        view.onInsert = [this](const std::string& text) { inserted.push_back(text); };
        view.onDictate = [this](const Uuid& id) { dictated.push_back(id); };
        return std::make_unique<SlatePlaceholderWindow>(view, &defaults);
    }
    template <class W> W* child(const char* name) const {
        return window->widget()->findChild<W*>(QString::fromLatin1(name));
    }
    std::string editorText() const { return child<QPlainTextEdit>("note")->toPlainText().toStdString(); }

    testsupport::TemporaryDirectory folder;
    UserDefaults defaults{folder.path() / "defaults.json"};
    ManualClock clock;
    TestSlateNotebook notebook{clock};
    SlateStoreNotebook& store = notebook.notebook;
    std::vector<std::string> inserted;
    std::vector<Uuid> dictated;
    std::unique_ptr<SlatePlaceholderWindow> window;
};

TEST_F(SlateWindowTest, ShowsTheActiveNoteAndWritesEditsBack) {
    QWidget* widget = window->widget();
    EXPECT_EQ(widget->windowTitle().toStdString(), "Slate");
    EXPECT_EQ(widget->size(), QSize(620, 440));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(widget->geometry().center(), area.center()) << "centred the first time";
    EXPECT_TRUE(widget->windowFlags() & Qt::Tool);
    EXPECT_TRUE(widget->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(window->isVisible());
    window->present(false);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(widget->testAttribute(Qt::WA_ShowWithoutActivating));
    window->orderOut();
    EXPECT_FALSE(window->isVisible());
    window->present(true);
    EXPECT_FALSE(widget->testAttribute(Qt::WA_ShowWithoutActivating));

    // Typing with no note makes one; the store hears every edit.
    EXPECT_EQ(editorText(), "");
    child<QPlainTextEdit>("note")->setPlainText(QStringLiteral("Café um 8 — Zoë"));
    ASSERT_EQ(store.notes().size(), 1u);
    EXPECT_EQ(store.notes()[0].text, "Café um 8 — Zoë");
    EXPECT_EQ(store.activeNoteID(), store.notes()[0].id);

    // Dictation reaching the store shows up; another active note replaces the text.
    store.applyDictation("und Kuchen", "raw", store.activeNoteID());
    EXPECT_EQ(editorText(), "Café um 8 — Zoë\n\nund Kuchen");
    const auto caught = store.capture("gefangen");
    store.setActiveNoteID(caught);
    EXPECT_EQ(editorText(), "gefangen");
}

TEST_F(SlateWindowTest, TheButtonsCallTheViewsActions) {
    auto* mic = child<QPushButton>("mic");
    auto* insert = child<QPushButton>("insert");
    ASSERT_NE(mic, nullptr);
    ASSERT_NE(insert, nullptr);
    EXPECT_EQ(insert->text().toStdString(), "Insert");
    EXPECT_EQ(mic->text().toStdString(), "Dictate");
    EXPECT_NE(mic->toolTip().toStdString().find("⌃⇧S"), std::string::npos);

    // No active note: the microphone dictates into a new blank note.
    mic->click();
    ASSERT_EQ(dictated.size(), 1u);
    EXPECT_EQ(store.activeNoteID(), dictated[0]);
    window->setDictating(true);
    EXPECT_EQ(mic->text().toStdString(), "Stop");
    mic->click();
    EXPECT_EQ(dictated, (std::vector<Uuid>{dictated[0], dictated[0]})) << "the same note, to stop it";

    store.setText(dictated[0], "Adresse: 5 Chemin des Écoliers");
    insert->click();
    EXPECT_EQ(inserted, (std::vector<std::string>{"Adresse: 5 Chemin des Écoliers"}));
}

TEST_F(SlateWindowTest, TheWindowOpensWhereItWasLeftAtItsOwnSize) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    window->present(false);
    window->widget()->setGeometry(area.x() + 30, area.y() + 40, 900, 700);
    window.reset(); // a pending save is written when the window goes
    const auto saved = defaults.string(WindowFrame::defaultsKey("ScrivetSlate"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(WindowFrame::decode(*saved), (WindowFrame{area.x() + 30, area.y() + 40, 900, 700}));

    window = make();
    EXPECT_EQ(window->widget()->geometry(), QRect(area.x() + 30, area.y() + 40, 620, 440));

    // A damaged saved frame is ignored: centred again.
    defaults.setString(WindowFrame::defaultsKey("ScrivetSlate"), "30 40 -1 abc");
    window = make();
    EXPECT_EQ(window->widget()->geometry().center(), area.center());
}

} // namespace
} // namespace scrivet::slatetest
