/*
 * A small widget window that shows the router's page name and highlighted term, with a sign-out
 * button. The outer class owns the widget and drives it: present() rereads the router and brings
 * the window to the front, while close() and the destructor first save a pending frame.
 */
#include "ScrivetMac/Shell/DashboardPlaceholderWindow.hpp"

#include "ScrivetMac/Shell/DashboardActions.hpp"
#include "ScrivetMac/Shell/WindowFrameKeeper.hpp"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

namespace scrivet {

namespace {

// Upper-cases the first letter of the raw name, so "slate" becomes "Slate". The length is passed
// along because a string_view need not end in a null character.
QString pageTitle(DashboardSection section) {
    auto name = QString::fromUtf8(toRaw(section).data(), static_cast<qsizetype>(toRaw(section).size()));
    if (!name.isEmpty()) name[0] = name[0].toUpper();
    return name;
}

} // namespace

class DashboardPlaceholderWindow::View final : public QWidget {
public:
    View(DashboardRouter& router, const DashboardActions& actions, UserDefaults* defaults)
        : router_(router) {
        setWindowTitle(QStringLiteral("Dashboard"));
        // view_ owns the widget, so Qt must not delete it on closing: the pointer would dangle,
        // and present() shows the same widget again.
        setAttribute(Qt::WA_DeleteOnClose, false);
        setObjectName(QStringLiteral("dashboard"));
        auto* layout = new QVBoxLayout(this);
        page_ = new QLabel(this);
        page_->setObjectName(QStringLiteral("page"));
        highlight_ = new QLabel(this);
        highlight_->setObjectName(QStringLiteral("highlight"));
        // Without this QLabel guesses the format, and a term such as "<b>x</b>" would be rendered
        // as markup instead of shown as written.
        highlight_->setTextFormat(Qt::PlainText);
        auto* signOut = new QPushButton(QStringLiteral("Sign Out"), this);
        signOut->setObjectName(QStringLiteral("signOut"));
        // With `this` as context the connection ends with the widget. The actions are captured by
        // reference and must still exist at a click.
        QObject::connect(signOut, &QPushButton::clicked, this, [&actions] { actions.onSignOut(); });
        layout->addWidget(page_);
        layout->addWidget(highlight_);
        layout->addStretch(1);
        layout->addWidget(signOut, 0, Qt::AlignLeft);

        frame_ = new WindowFrameKeeper(*this, defaults, Dashboard::frameName);
        frame_->place(frame_->initialFrame(contentWidth, contentHeight));
        refresh();
    }

    void refresh() {
        page_->setText(pageTitle(router_.section));
        // Without a term the label is only hidden; its old text stays until the next term replaces
        // it.
        highlight_->setVisible(router_.highlightTerm.has_value());
        if (router_.highlightTerm) highlight_->setText(QString::fromStdString(*router_.highlightTerm));
    }

    // Writes a pending frame at once (the window goes away before its timer fires).
    void flushFrame() { frame_->flush(); }

private:
    DashboardRouter& router_;
    QLabel* page_ = nullptr;
    QLabel* highlight_ = nullptr;
    WindowFrameKeeper* frame_ = nullptr; // a child of the window
};

DashboardPlaceholderWindow::DashboardPlaceholderWindow(DashboardRouter& router, const DashboardActions& actions,
                                                       UserDefaults* defaults)
    : view_(std::make_unique<View>(router, actions, defaults)) {}

// The body runs before view_ is destroyed, so the frame keeper still exists here.
DashboardPlaceholderWindow::~DashboardPlaceholderWindow() { view_->flushFrame(); }

// Every opening changes the router before it presents the window, so the page is read here.
void DashboardPlaceholderWindow::present() {
    view_->refresh();
    view_->show();
    view_->raise();
    // On X11 this asks the window manager to activate the window (_NET_ACTIVE_WINDOW).
    view_->activateWindow();
}

void DashboardPlaceholderWindow::close() {
    view_->flushFrame();
    view_->close();
}

// The widget still belongs to view_; callers must not delete it.
QWidget* DashboardPlaceholderWindow::widget() const { return view_.get(); }

} // namespace scrivet
