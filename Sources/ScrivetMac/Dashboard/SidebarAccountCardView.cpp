/*
 * Builds the account card's widgets once and then keeps them in step with two sources: the name
 * comes from the store's observed profile, the address is asked of the actions at each refresh.
 * The full address stays in email_ while the label holds only its truncated form, cut again
 * whenever the address is read or the label is resized. Hover travels from the button to the
 * card's model and back into the button's painting, so the model alone decides the fill.
 */
#include "ScrivetMac/Dashboard/SidebarAccountCardView.hpp"

#include "ScrivetMac/Dashboard/DashboardActions.hpp"
#include "ScrivetMac/Dashboard/DashboardView.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include "ScrivetCore/Store/AppStore.hpp"

#include <QtGui/QPainter>
#include <QtCore/QEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QVBoxLayout>

namespace scrivet {

namespace {

// Keeps only the token's size; its own weight is replaced.
QFont semibold(const FontToken& token) { return qFont(FontToken{token.size, FontWeight::semibold}); }

} // namespace

// "Sign out" centred on a rounded plate as wide as the card; the whole plate takes clicks and hover.
class SidebarAccountCardView::SignOutButton final : public QAbstractButton {
public:
    SignOutButton(SidebarAccountCardView& card, const Appearance& appearance, QWidget* parent)
        : QAbstractButton(parent), card_(card), appearance_(appearance) {
        setObjectName(QStringLiteral("signOut"));
        setText(qText(SidebarAccountCard::signOutLabel));
        setFont(semibold(DS::Font::caption));
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the button when the pointer enters or leaves.
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // The width is only the text's, as the expanding policy stretches the plate to the row.
        // The height is fixed: a font 14 high gives 14 + 2 * 5 = 24.
        return {metrics.horizontalAdvance(text()), metrics.height() + 2 * SidebarAccountCard::signOutVerticalPadding};
    }

protected:
    // The button keeps no hover state of its own: the card stores it in the model, and paintEvent
    // reads the fill from there.
    void enterEvent(QEnterEvent*) override { card_.setHovering(true); }
    void leaveEvent(QEvent*) override { card_.setHovering(false); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Read at each paint, so a changed colour scheme needs no more than a repaint.
        const auto scheme = appearance_.colorScheme();
        painter.fillPath(roundedRectPath(QRectF(rect()), SidebarAccountCard::signOutCornerRadius),
                         qColor(card_.model().signOutFill(), scheme));
        painter.setFont(font());
        painter.setPen(qColor(DS::ink70, scheme));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }

private:
    SidebarAccountCardView& card_;
    const Appearance& appearance_;
};

SidebarAccountCardView::SidebarAccountCardView(AppStore& store, AccountCardActions& actions,
                                               const Appearance& appearance, QWidget* parent)
    : QWidget(parent), actions_(actions) {
    setObjectName(QStringLiteral("accountCard"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, DashboardView::accountCardTopInset, 0, 0);
    auto* plate = new FieldPlate(SidebarAccountCard::cornerRadius, appearance, this);
    outer->addWidget(plate);

    auto* layout = new QVBoxLayout(plate);
    const int padding = SidebarAccountCard::padding;
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(SidebarAccountCard::spacing);
    name_ = new InkLabel(appearance, DS::ink100, semibold(DS::Font::callout), plate);
    name_->setObjectName(QStringLiteral("accountName"));
    layout->addWidget(name_);
    emailLabel_ = new InkLabel(appearance, DS::ink45, qFont(DS::Font::caption), plate);
    emailLabel_->setObjectName(QStringLiteral("accountEmail"));
    // The address takes the width it is given and is truncated to it, never widening the sidebar.
    emailLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Installed before the label gets its width from the layout, so that first resize already cuts
    // the address to fit.
    emailLabel_->installEventFilter(this);
    layout->addWidget(emailLabel_);
    // The button sits in a row of its own so that its extra space adds to the layout's spacing: 6
    // + 2 = 8 points above the button.
    auto* buttonRow = new QWidget(plate);
    auto* buttonLayout = new QVBoxLayout(buttonRow);
    buttonLayout->setContentsMargins(0, SidebarAccountCard::signOutExtraSpace, 0, 0);
    signOut_ = new SignOutButton(*this, appearance, buttonRow);
    buttonLayout->addWidget(signOut_);
    layout->addWidget(buttonRow);
    QObject::connect(signOut_, &QAbstractButton::clicked, this, [this] { actions_.onSignOut(); });

    // A profile refresh changes the name; the sign-out's reset of the profile comes after the session
    // ended, so the address read again is gone too.
    observations_.observe(store.userProfile, [this](const std::optional<UserProfile>& next) {
        showName(next);
        refresh();
    });
    // Fills in the first name and address, so the card's visibility is settled before the
    // constructor returns.
    showName(store.userProfile.value());
    refresh();
}

void SidebarAccountCardView::refresh() {
    // The address is dereferenced only when the card shows, so showsAccountCard must answer false
    // for a missing one. Otherwise email_ is cleared, and a hidden card keeps no earlier address.
    const auto email = actions_.accountEmail();
    const bool shows = DashboardView::showsAccountCard(email);
    email_ = shows ? qText(*email) : QString();
    elideEmail();
    setVisible(shows);
}

void SidebarAccountCardView::setHovering(bool hovering) {
    // The model changes before the repaint is asked for, because the button takes its fill from
    // it.
    model_.hovering = hovering;
    signOut_->update();
}

bool SidebarAccountCardView::eventFilter(QObject* watched, QEvent* event) {
    // Setting the text here starts no chain of resizes, since the label's ignored width policy
    // keeps the text from influencing its width. The event is only watched and still reaches the
    // label.
    if (watched == emailLabel_ && event->type() == QEvent::Resize) elideEmail();
    return QWidget::eventFilter(watched, event);
}

void SidebarAccountCardView::showName(const std::optional<UserProfile>& profile) {
    const auto line = SidebarAccountCard::nameLine(profile);
    name_->setText(line ? qText(*line) : QString());
    // A hidden label takes no room in the layout, so without a name the address moves up to the
    // top of the plate.
    name_->setVisible(line.has_value());
}

void SidebarAccountCardView::elideEmail() {
    // Cuts from the full address, not from the label's present text, so a label that grows wider
    // regains the characters it had dropped. The width is held at 0 or more, as margins can exceed
    // a very narrow label.
    emailLabel_->setText(
        emailLabel_->fontMetrics().elidedText(email_, Qt::ElideMiddle, std::max(0, emailLabel_->contentsRect().width())));
}

} // namespace scrivet
