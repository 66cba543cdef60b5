/*
 * Draws the permission rows and keeps them current for as long as the section's widget exists.
 * State travels one way: the permissions are read into a `PermissionsSection`, which `setSection`
 * splits into rows and each row's `setRow` turns into labels, a button and a painted mark. A press
 * travels back through `Act` with the row's current trailing value, which `makePermissionsSection`
 * turns into a call on the permissions. The switch's outcome lives beside the view in a shared
 * slot, since a fresh read carries none. The view has to be in the guard before the first draw.
 */
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsPermissionsView.hpp"

#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsSectionPieces.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/HairlineButton.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include <memory>
#include <optional>

namespace scrivet {

namespace {
constexpr int markSize = 20;
} // namespace

// The button and the "Unavailable" caption share the row's end; `setRow` decides which of them
// shows, so it has to run before the row means anything.
PermissionStatusRowView::PermissionStatusRowView(const Appearance& appearance, Act act, QWidget* parent)
    : QWidget(parent), appearance_(appearance) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(12);
    row->addSpacing(markSize + 12); // the status mark, painted, and the spacing a spacer does not get
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    name_ = new InkLabel(appearance, DS::ink100, qFont(DS::Font::body), this);
    caption_ = captionLabel("", DS::ink45, appearance, this);
    caption_->setObjectName(QStringLiteral("caption"));
    texts->addWidget(name_);
    texts->addWidget(caption_);
    row->addLayout(texts, 1);
    unavailable_ = captionLabel(PermissionStatusRow::unavailableLabel, DS::ink45, appearance, this);
    unavailable_->setWordWrap(false);
    unavailable_->setObjectName(QStringLiteral("unavailable"));
    action_ = new HairlineButton(PermissionStatusRow::checkAgainLabel, appearance, this);
    action_->setObjectName(QStringLiteral("action"));
    // `trailing_` is looked up at the press, not when the connection is made, so this one
    // connection serves whatever action the last `setRow` gave the button.
    QObject::connect(action_, &QAbstractButton::clicked, [this, act = std::move(act)] { act(trailing_); });
    row->addWidget(unavailable_);
    row->addWidget(action_);
}

void PermissionStatusRowView::setRow(const PermissionStatusRow& row) {
    granted_ = row.granted;
    trailing_ = row.trailing();
    name_->setText(qText(row.name));
    caption_->setText(qText(row.caption()));
    // At most one of the caption and the button shows: `unavailable` has no button label, and for
    // `none` both are hidden.
    unavailable_->setVisible(trailing_ == PermissionStatusRow::Trailing::unavailable);
    const auto label = trailingLabel(trailing_);
    if (!label.empty()) {
        action_->setText(qText(label));
        // Another label can need another width, so the layout is told to ask for the button's size
        // again.
        action_->updateGeometry();
    }
    action_->setVisible(!label.empty());
    // The mark is painted by this widget itself, so a change of `granted_` needs a repaint that
    // the labels' own updates do not promise.
    update();
}

// The status mark: a filled disc with a tick while granted, an empty ring otherwise.
void PermissionStatusRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto scheme = appearance_.colorScheme();
    // Centred on the row's height at its left edge: a row 44 high puts the mark at 12 to 32,
    // inside the space the constructor kept free.
    const QRectF mark(0, (height() - markSize) / 2.0, markSize, markSize);
    if (granted_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(qColor(DS::ink100, scheme));
        painter.drawEllipse(mark);
        paintSymbol(painter, Symbol::checkmark, mark.center(), 10, qColor(DS::inkInverse, scheme));
    } else {
        painter.setPen(QPen(qColor(DS::ink28, scheme), 1));
        painter.setBrush(Qt::NoBrush);
        // A pen 1 wide straddles its path, so the ring is drawn half a pixel further in; its outer
        // edge then fills the same 20 by 20 square as the disc.
        painter.drawEllipse(mark.adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

PermissionsSectionView::PermissionsSectionView(const Appearance& appearance, PermissionStatusRowView::Act act,
                                               QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("permissionsSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    sectionHeader(PermissionsSection::header, appearance, *column, this);
    for (auto& row : rows_) {
        row = new PermissionStatusRowView(appearance, act, this);
        column->addWidget(row);
    }
    // These names rely on the order of `PermissionsSection::rows()`: microphone, accessibility,
    // speech recognition. A change of order there has to be made here too.
    rows_[0]->setObjectName(QStringLiteral("microphone"));
    rows_[1]->setObjectName(QStringLiteral("accessibility"));
    rows_[2]->setObjectName(QStringLiteral("speechRecognition"));
}

// Rows are matched by position, and `rows_` has three places, so `rows()` must not return more
// than three.
void PermissionsSectionView::setSection(const PermissionsSection& section) {
    const auto rows = section.rows();
    for (std::size_t i = 0; i < rows.size(); ++i) rows_[i]->setRow(rows[i]);
}

QWidget* makePermissionsSection(const DashboardPageInputs& inputs, QWidget* parent) {
    using Trailing = PermissionStatusRow::Trailing;
    // The closures below keep this reference, so the permissions have to outlive the view.
    auto& permissions = inputs.permissions;
    // What the last "Allow accessibility" achieved, as long as the section lives.
    auto outcome = std::make_shared<std::optional<AccessibilitySwitchOutcome>>();
    // `draw` and `act` are made before the view exists, so they share a pointer that is filled in
    // afterwards. The `QPointer` inside turns null when the widget is destroyed, which stops late
    // calls.
    auto guard = std::make_shared<QPointer<PermissionsSectionView>>();
    const auto draw = [guard, outcome, &permissions] {
        if (!*guard) return;
        auto section = PermissionsSection::read(permissions);
        // The read leaves the outcome empty; without putting it back, the next redraw would wipe
        // the note about the switch.
        section.accessibilitySwitch = *outcome;
        (*guard)->setSection(section);
    };
    MainQueue& mainQueue = inputs.mainQueue;
    const auto act = [&permissions, &mainQueue, guard, outcome, draw](Trailing action) {
        switch (action) {
        case Trailing::checkAgain: permissions.resample(); return;
        case Trailing::openSoundSettings: permissions.openSettings(DesktopSettingsPage::sound); return;
        case Trailing::openAccessibilitySettings: permissions.openSettings(DesktopSettingsPage::accessibility); return;
        case Trailing::allowAccessibility:
            permissions.turnOnAccessibility([&permissions, &mainQueue, guard, outcome, draw](AccessibilitySwitchOutcome answer) {
                // The answer is only passed on here; the guard, the outcome slot and the view are
                // touched when the main queue runs the post.
                mainQueue.post([&permissions, guard, outcome, draw, answer] {
                    // The section may have gone between the press and the answer; the outcome is
                    // then dropped and nothing is read again.
                    if (!*guard) return;
                    *outcome = answer;
                    // Drawing first shows the outcome even if the read after it finds no
                    // permission changed.
                    draw();
                    permissions.resample();
                });
            });
            return;
        case Trailing::none:
        case Trailing::unavailable: return;
        }
    };
    auto* view = new PermissionsSectionView(inputs.appearance, act, parent);
    *guard = view;
    // Fills the rows from the last answers before anything is asked anew. Before the guard was set
    // this would have returned without drawing.
    draw();
    const auto observer = permissions.addObserver(draw);
    // A tick only asks for a read; redrawing is left to the observer.
    std::shared_ptr<Clock::Timer> poll = inputs.clock.schedule(PermissionsSection::pollInterval, PermissionsSection::pollInterval,
                                                               inputs.mainQueue, [&permissions] { permissions.resample(); });
    // The closure holds the timer and the observer's id by value, so both are still at hand once
    // the widget is being destroyed.
    endWith(*view, [&permissions, observer, poll] {
        poll->cancel();
        permissions.removeObserver(observer);
    });
    // Comes after `addObserver`, so that a change this read finds is already heard by `draw`.
    permissions.resample();
    return view;
}

} // namespace scrivet
