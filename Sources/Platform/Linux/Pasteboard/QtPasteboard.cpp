#include "Platform/Linux/Pasteboard/QtPasteboard.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <stdexcept>

namespace scrivet {

namespace {

// Formats that describe the selection protocol itself, or that Qt derives from another format.
bool isDerivedFormat(const QString& format) {
    static const QStringList derived{"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE",
                                     "application/x-qt-image"};
    return derived.contains(format);
}

} // namespace

struct QtPasteboard::Impl {
    QObject context; // lives on the GUI thread: the target of hops and of the change signal
    std::shared_ptr<std::atomic<std::uint64_t>> count = std::make_shared<std::atomic<std::uint64_t>>(0);

    void onGui(const std::function<void()>& work) {
        if (QThread::currentThread() == context.thread()) {
            work();
            return;
        }
        QMetaObject::invokeMethod(&context, work, Qt::BlockingQueuedConnection);
    }
};

QtPasteboard::QtPasteboard() : impl_(std::make_unique<Impl>()) {
    if (!QGuiApplication::instance()) throw std::logic_error("QtPasteboard needs a QGuiApplication");
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, &impl_->context,
                     [count = impl_->count] { count->fetch_add(1); });
}

QtPasteboard::~QtPasteboard() = default;

PasteboardContents QtPasteboard::contents() {
    PasteboardContents contents;
    impl_->onGui([&] {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        if (!data) return;
        for (const QString& format : data->formats()) {
            if (isDerivedFormat(format)) continue;
            const QByteArray bytes = data->data(format);
            if (bytes.isEmpty()) continue;
            contents.push_back({format.toStdString(), bytes.toStdString()});
        }
    });
    return contents;
}

void QtPasteboard::setContents(const PasteboardContents& contents) {
    impl_->onGui([&] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (contents.empty()) {
            clipboard->clear(QClipboard::Clipboard);
            return;
        }
        const auto mimeData = [&] {
            auto* data = new QMimeData;
            for (const auto& representation : contents)
                data->setData(QString::fromStdString(representation.type),
                              QByteArray(representation.data.data(), static_cast<qsizetype>(representation.data.size())));
            return data;
        };
        clipboard->setMimeData(mimeData(), QClipboard::Clipboard); // the clipboard owns it
        if (!clipboard->ownsClipboard()) {
            // X11 refuses an owner whose timestamp is older than the last owner's: the news of that
            // owner is still queued. Taking it in brings our notion of the server time up to date.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            clipboard->setMimeData(mimeData(), QClipboard::Clipboard);
        }
    });
}

std::optional<std::string> QtPasteboard::plainText() {
    std::optional<std::string> text;
    impl_->onGui([&] {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        if (data && data->hasText()) text = data->text().toStdString();
    });
    return text;
}

std::uint64_t QtPasteboard::changeCount() const { return impl_->count->load(); }

} // namespace scrivet
