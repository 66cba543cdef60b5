// Qt key events as a shortcut recorder reads them: the stored key code by the native scan code, the
// Carbon bits of Qt's modifiers, the modifiers held after a modifier key's press or release whichever
// way the platform reports them, and the local key monitor taking presses from the application's
// widgets (menu shortcuts included) only while it exists.

#include "ScrivetMac/Dashboard/Pages/Settings/ShortcutKeyEvents.hpp"

#include "Support/OffscreenRendering.hpp"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>

#include <gtest/gtest.h>

#include <map>

namespace scrivet {
namespace {

// The X keycodes of an evdev keyboard the tests use: D 40, Esc 9, F1 67.
const StoredKeyCode evdev = [](std::uint32_t native) -> std::optional<std::uint32_t> {
    static const std::map<std::uint32_t, std::uint32_t> codes{{40, 2}, {9, 53}, {67, 122}};
    if (const auto it = codes.find(native); it != codes.end()) return it->second;
    return std::nullopt;
};

// A key event made under the application: without one, the event's keyboard device is made by Qt and never
// released, whichever test happens to run first.
QKeyEvent keyEvent(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, quint32 native, bool repeat = false) {
    testsupport::offscreenApplication();
    return QKeyEvent(type, key, modifiers, native, 0, 0, QString(), repeat);
}

TEST(ShortcutKeyEvents, APressReadsAsItsStoredKeyCodeAndCarbonBits) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 native;
        std::optional<std::uint32_t> keyCode;
        std::uint32_t carbon;
    };
    const Case cases[] = {
        {Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier, 40, 2, KeyChord::command | KeyChord::shift},
        {Qt::Key_D, Qt::AltModifier | Qt::MetaModifier, 40, 2, KeyChord::option | KeyChord::control},
        {Qt::Key_F1, Qt::KeypadModifier, 67, 122, 0},
        {Qt::Key_Escape, Qt::ShiftModifier, 9, 53, KeyChord::shift},
        {Qt::Key_Escape, Qt::NoModifier, 0, 53, 0},      // no X keycode: Esc by its Qt key
        {Qt::Key_Backspace, Qt::NoModifier, 0, 51, 0},   // Backspace likewise
        {Qt::Key_D, Qt::ControlModifier, 0, std::nullopt, KeyChord::command},
        {Qt::Key_Eacute, Qt::ControlModifier, 34, std::nullopt, KeyChord::command}, // a position no code names
    };
    for (const auto& c : cases) {
        const auto press = recorderKeyPress(keyEvent(QEvent::KeyPress, c.key, c.modifiers, c.native), evdev);
        EXPECT_EQ(press.keyCode, c.keyCode) << c.key << " at " << c.native;
        EXPECT_EQ(press.modifiers, c.carbon) << c.key << " at " << c.native;
        EXPECT_FALSE(press.autoRepeat);
    }
    EXPECT_TRUE(recorderKeyPress(keyEvent(QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier, 40, true), evdev).autoRepeat);
}

TEST(ShortcutKeyEvents, TheModifiersHeldAfterAModifierKeyWhicheverWayThePlatformReportsThem) {
    struct Case {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers reported;
        std::uint32_t held;
    };
    const Case cases[] = {
        {QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, KeyChord::command},                // X11: before the press
        {QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, KeyChord::command},           // after it
        {QEvent::KeyPress, Qt::Key_Shift, Qt::ControlModifier, KeyChord::command | KeyChord::shift},
        {QEvent::KeyRelease, Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier, KeyChord::command},
        {QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier, 0},
        {QEvent::KeyPress, Qt::Key_Super_R, Qt::NoModifier, KeyChord::control},
        {QEvent::KeyPress, Qt::Key_AltGr, Qt::NoModifier, KeyChord::option},
    };
    for (const auto& c : cases)
        EXPECT_EQ(heldAfter(keyEvent(c.type, c.key, c.reported, 0)), c.held) << c.key;
    EXPECT_EQ(modifierKeyBit(Qt::Key_D), 0u);
}

TEST(ShortcutKeyEvents, TheMonitorTakesPressesAndShortcutsOnlyWhileItExists) {
    testsupport::offscreenApplication();
    QLineEdit field;
    std::vector<std::string> heard;
    auto monitor = std::make_unique<LocalKeyMonitor>(
        evdev, LocalKeyMonitor::Handlers{
                   .keyDown = [&](const RecorderKeyPress& press) {
                       heard.push_back("key " + std::to_string(press.keyCode.value_or(999)) + "/" + std::to_string(press.modifiers));
                       return true;
                   },
                   .modifiersChanged = [&](std::uint32_t held) {
                       heard.push_back("held " + std::to_string(held));
                       return true;
                   },
                   .windowWillClose = [&] { heard.push_back("close"); },
               });
    auto press = keyEvent(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, 37);
    QApplication::sendEvent(&field, &press);
    auto shortcut = keyEvent(QEvent::ShortcutOverride, Qt::Key_D, Qt::ControlModifier, 40);
    shortcut.ignore();
    QApplication::sendEvent(&field, &shortcut);
    EXPECT_TRUE(shortcut.isAccepted()) << "no shortcut of the window fires while recording";
    auto d = keyEvent(QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier, 40);
    QApplication::sendEvent(&field, &d);
    field.show();
    field.close();
    EXPECT_EQ(heard, (std::vector<std::string>{"held 256", "key 2/256", "close"}));
    EXPECT_TRUE(field.text().isEmpty()) << "the press never reached the field";

    monitor.reset();
    auto typed = QKeyEvent(QEvent::KeyPress, Qt::Key_D, Qt::NoModifier, 40, 0, 0, QStringLiteral("d"));
    QApplication::sendEvent(&field, &typed);
    EXPECT_EQ(field.text().toStdString(), "d") << "without the monitor keys reach the widgets again";
    EXPECT_EQ(heard.size(), 3u);
}

} // namespace
} // namespace scrivet
