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
#include <cstring>
#include <string>
#include <unistd.h>

namespace scrivet::testing {

int runInsertionTestWindow(int argc, char** argv) {
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication app(argc, argv);
    std::string focus = "line";
    QString text;
    bool selectAll = false;
    bool ownClipboard = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--focus") == 0 && i + 1 < argc) focus = argv[++i];
        else if (std::strcmp(argv[i], "--text") == 0 && i + 1 < argc) text = QString::fromUtf8(argv[++i]);
        else if (std::strcmp(argv[i], "--select-all") == 0) selectAll = true;
        else if (std::strcmp(argv[i], "--own-clipboard") == 0) ownClipboard = true;
    }

    QWidget window;
    window.setWindowTitle("Scrivet insertion test");
    auto* layout = new QVBoxLayout(&window);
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

    QWidget* target = focus == "text" ? static_cast<QWidget*>(area) : focus == "password" ? password : line;
    if (auto* edit = qobject_cast<QLineEdit*>(target)) {
        edit->setText(text);
        if (selectAll) edit->selectAll();
    } else {
        area->setPlainText(text);
        QTextCursor cursor = area->textCursor();
        cursor.movePosition(QTextCursor::End);
        area->setTextCursor(cursor);
        if (selectAll) area->selectAll();
    }
    if (ownClipboard) {
        QImage image(2, 2, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        auto* data = new QMimeData;
        data->setText(testWindowClipboardText);
        data->setData("image/png", png);
        QGuiApplication::clipboard()->setMimeData(data);
    }

    window.show();
    window.activateWindow();
    target->setFocus();
    // Ready once the window is active and the field has the focus.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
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
    // Ends when the test closes our stdin.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
    });
    return app.exec();
}

} // namespace scrivet::testing
