/*
 * Runs a Qt program that a test steers from another process: arguments fix the starting state,
 * stdin carries commands and stdout the answers. The fields and the clipboard are prepared first,
 * and then timers and a stdin notifier do the rest inside the event loop. The lambdas capture
 * locals of the one function by reference, which holds because app.exec() returns before those
 * locals go away. Answers are flushed at once, since output to a pipe would otherwise wait in a
 * buffer.
 */
#include "Support/InsertionTestWindow.hpp"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace scrivet::testing {

int runInsertionTestWindow(int argc, char** argv) {
    // Set before QApplication exists so that Qt's accessibility support finds it. It keeps that
    // support on without an assistive client asking for it.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication app(argc, argv);
    std::string focus = "line";
    QString text;
    bool selectAll = false;
    bool ownClipboard = false;
    bool echo = false;
    qsizetype imageBytes = 0;
    // QApplication has already removed the options it handles itself from argc and argv. Unknown
    // words are ignored here, as is an option whose value is missing at the end.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--focus") == 0 && i + 1 < argc) focus = argv[++i];
        else if (std::strcmp(argv[i], "--text") == 0 && i + 1 < argc) text = QString::fromUtf8(argv[++i]);
        else if (std::strcmp(argv[i], "--select-all") == 0) selectAll = true;
        else if (std::strcmp(argv[i], "--own-clipboard") == 0) ownClipboard = true;
        else if (std::strcmp(argv[i], "--echo") == 0) echo = true;
        else if (std::strcmp(argv[i], "--image-bytes") == 0 && i + 1 < argc) imageBytes = std::atoll(argv[++i]);
    }

    QWidget window;
    window.setWindowTitle("Scrivet insertion test");
    auto* layout = new QVBoxLayout(&window);
    // Created without a parent: addWidget below hands the fields to the window, which deletes
    // them.
    auto* line = new QLineEdit;
    line->setAccessibleName("line");
    auto* area = new QTextEdit;
    area->setAccessibleName("text");
    area->setAcceptRichText(false);
    auto* password = new QLineEdit;
    password->setAccessibleName("password");
    password->setEchoMode(QLineEdit::Password);
    layout->addWidget(line);
    layout->addWidget(area);
    layout->addWidget(password);

    // An unknown name falls back to the line edit. The cast gives both branches a common type, as
    // the two field classes do not convert to each other.
    QWidget* target = focus == "text" ? static_cast<QWidget*>(area) : focus == "password" ? password : line;
    if (auto* edit = qobject_cast<QLineEdit*>(target)) {
        edit->setText(text);
        if (selectAll) edit->selectAll();
    } else {
        area->setPlainText(text);
        // setPlainText leaves the caret at the start, whereas QLineEdit::setText leaves it at the
        // end. Selecting comes last, because setting a cursor would replace the selection.
        QTextCursor cursor = area->textCursor();
        cursor.movePosition(QTextCursor::End);
        area->setTextCursor(cursor);
        if (selectAll) area->selectAll();
    }
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // A large picture is the small one padded to the size asked for.
    if (png.size() < imageBytes) png.append(QByteArray(imageBytes - png.size(), '\x5a'));
    const auto takeClipboard = [&] {
        // The clipboard takes ownership of the data, so each call needs a new object.
        auto* data = new QMimeData;
        data->setText(testWindowClipboardText);
        data->setData("image/png", png);
        QGuiApplication::clipboard()->setMimeData(data);
    };
    if (ownClipboard) takeClipboard();

    // Connected after the starting text was set, so --text alone prints no "changed" line.
    if (echo) {
        // Each change of the line's text, with the monotonic time it was seen (shared with the reader).
        QObject::connect(line, &QLineEdit::textChanged, [](const QString& now) {
            timespec at{};
            clock_gettime(CLOCK_MONOTONIC, &at);
            // Seconds and nanoseconds are joined into one number: 2 s and 5 ns print as
            // 2000000005.
            std::printf("changed %lld %s\n", static_cast<long long>(at.tv_sec) * 1'000'000'000LL + at.tv_nsec,
                        now.toUtf8().constData());
            std::fflush(stdout);
        });
    }
    window.show();
    window.activateWindow();
    target->setFocus();
    // Ready once the window is active and the field has the focus.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // A window manager may grant activation late, so each tick tests one condition and asks
        // again if it fails. The window comes first, as a field has no focus in an inactive
        // window.
        if (!window.isActiveWindow()) {
            window.activateWindow();
            return;
        }
        if (!target->hasFocus()) {
            target->setFocus();
            return;
        }
        poll.stop();
        std::printf("ready %d\n", static_cast<int>(getpid()));
        std::fflush(stdout);
    });
    poll.start(20);
    // Answers "focused" once `field` has the focus.
    QTimer focusTimer;
    // Null until the first focus command. The timer starts only in focusPoll, after this is set,
    // so its callback always has a field.
    QWidget* focusTarget = nullptr;
    QObject::connect(&focusTimer, &QTimer::timeout, [&] {
        if (!focusTarget->hasFocus()) {
            focusTarget->setFocus();
            return;
        }
        focusTimer.stop();
        std::printf("focused\n");
        std::fflush(stdout);
    });
    const auto focusPoll = [&](QWidget* field) {
        focusTarget = field;
        // Starting a running timer restarts it. A second focus command sent before the first is
        // answered replaces its target, and one "focused" covers both, so wait for each answer.
        focusTimer.start(10);
    };
    // Commands on stdin, one a line: "own" takes the clipboard again and answers "owned"; "focus
    // line|text|password" moves the focus and answers "focused". Ends when the test closes our stdin.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // Keeps incomplete lines between reads: "fo" and then "cus text\n" make one command, and one
    // chunk may also hold several.
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[256];
        const auto got = read(STDIN_FILENO, chunk, sizeof chunk);
        // Zero means that stdin was closed and a negative result that reading failed; both end the
        // program.
        if (got <= 0) {
            app.quit();
            return;
        }
        pending.append(chunk, static_cast<std::size_t>(got));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string command = pending.substr(0, end);
            if (command == "own") {
                takeClipboard();
                std::printf("owned\n");
                std::fflush(stdout);
            } else if (command.rfind("focus ", 0) == 0) {
                const std::string name = command.substr(6);
                QWidget* field = name == "text" ? static_cast<QWidget*>(area) : name == "password" ? password : line;
                field->setFocus();
                focusPoll(field);
            }
            // Runs for unknown commands too, which are dropped without an answer. Bytes after the
            // last newline stay for the next read.
            pending.erase(0, end + 1);
        }
    });
    return app.exec();
}

} // namespace scrivet::testing
