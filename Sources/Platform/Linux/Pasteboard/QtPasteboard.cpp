#include "Platform/Linux/Pasteboard/QtPasteboard.hpp"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QMimeData>
#include <QObject>
#include <QThread>

#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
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

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// Counts the requests of other applications for the data of the CLIPBOARD selection we own: on X11 a
// paste asks the owner for the data (after asking for the types offered, which is no fetch). It only
// looks: Qt answers the request as usual.
class SelectionRequestCounter final : public QAbstractNativeEventFilter {
public:
    SelectionRequestCounter(xcb_connection_t* connection, std::atomic<std::uint64_t>& served)
        : clipboard_(internAtom(connection, "CLIPBOARD")), targets_(internAtom(connection, "TARGETS")),
          timestamp_(internAtom(connection, "TIMESTAMP")), served_(served) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST) return false;
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
        if (request->selection == clipboard_ && request->target != targets_ && request->target != timestamp_)
            served_.fetch_add(1);
        return false;
    }

private:
    const xcb_atom_t clipboard_;
    const xcb_atom_t targets_;
    const xcb_atom_t timestamp_;
    std::atomic<std::uint64_t>& served_;
};

} // namespace

struct QtPasteboard::Impl {
    QObject context; // lives on the GUI thread: the target of hops and of the change signal
    std::shared_ptr<std::atomic<std::uint64_t>> count = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::atomic<std::uint64_t> served{0};
    std::unique_ptr<SelectionRequestCounter> requests; // on X11 only

    ~Impl() {
        if (requests && QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(requests.get());
    }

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
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 && x11->connection()) {
        impl_->requests = std::make_unique<SelectionRequestCounter>(x11->connection(), impl_->served);
        QCoreApplication::instance()->installNativeEventFilter(impl_->requests.get());
    }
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

std::uint64_t QtPasteboard::servedCount() const { return impl_->served.load(); }

} // namespace scrivet
