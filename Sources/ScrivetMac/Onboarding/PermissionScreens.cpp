/*
 * Builds the microphone and accessibility screens of onboarding and keeps them in step with the
 * model. Each constructor calls buildTop, which creates the column, then adds its own pieces and
 * calls finishBuild for the tick and the main buttons, and ends with refresh. refresh reads the
 * model and passes the granted state to showGranted, which swaps the Continue button for the
 * widgets listed in ungrantedButtons_. Clicks travel the other way, through withModel to the model
 * or one of its hooks, and do not change the widgets here directly.
 */
#include "ScrivetMac/Onboarding/OnboardingScreens.hpp"

#include "ScrivetMac/Onboarding/OnboardingLooks.hpp"
#include "ScrivetMac/Onboarding/OnboardingPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/HairlineButton.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace scrivet {

namespace {

// Shared by the message, the diagram and the note, so their edges line up down the column.
constexpr int messageWidth = 380;

// A diagram row's number in an 18-point ink08 circle.
class DiagramNumber final : public QWidget {
public:
    // The appearance is kept by reference and must outlive the widget. The colour scheme is read
    // from it at each paint, so a change of scheme shows at the next repaint without rebuilding
    // the row.
    DiagramNumber(std::string_view number, const Appearance& appearance, QWidget* parent)
        : QWidget(parent), number_(qText(number)), appearance_(appearance) {
        setFixedSize(18, 18);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const auto scheme = appearance_.colorScheme();
        paintBadgeDisc(painter, QRectF(rect()), scheme);
        painter.setFont(qFont(DS::Font::caption));
        painter.setPen(qColor(DS::ink70, scheme));
        painter.drawText(rect(), Qt::AlignCenter, number_);
    }

private:
    QString number_;
    const Appearance& appearance_;
};

// Widths add up against the card's 380 points: 32 for the insets, 18 for the number, 12 for the
// gap and 290 for the text make 352, which leaves 28 for the check and its own gap. Widen the text
// only with that remainder in mind. The row's parent owns it and everything in it.
QWidget* diagramRow(std::string_view number, std::string_view text, bool trailingCheck, const Appearance& appearance,
                    QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(12);
    layout->addWidget(new DiagramNumber(number, appearance, row), 0, Qt::AlignVCenter);
    // The room left over goes to the stretch, never around the number: every row starts at the inset.
    layout->addWidget(inkText(text, DS::Font::callout, DS::ink100, false, 290, appearance, row), 0, Qt::AlignVCenter);
    layout->addStretch(1);
    if (trailingCheck) layout->addWidget(new SymbolIcon(Symbol::checkmark, 11, DS::ink70, appearance, row), 0, Qt::AlignVCenter);
    return row;
}

// A 1-point ink10 line across the diagram.
class DiagramRule final : public QWidget {
public:
    DiagramRule(const Appearance& appearance, QWidget* parent) : QWidget(parent), appearance_(appearance) {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), qColor(DS::ink10, appearance_.colorScheme())); }

private:
    const Appearance& appearance_;
};

} // namespace

// Must run before anything else touches column_, glyph_ or message_, since it creates them. The
// stretch added first pairs with the one in finishBuild: both have factor 1, so they share the
// spare height and hold the content between them in the middle.
void PermissionScreenBase::buildTop(Symbol symbol, std::string_view title, std::string_view message) {
    column_ = screenColumn(*this);
    column_->addStretch(1);
    glyph_ = new PermissionGlyph(symbol, false, appearance_, this);
    addCentred(*column_, glyph_, 0);
    auto* heading = inkText(title, DS::Font::title, DS::ink100, true, 0, appearance_, this);
    heading->setObjectName("title");
    column_->addSpacing(20);
    column_->addWidget(heading);
    message_ = inkText(message, DS::Font::body, DS::ink70, true, messageWidth, appearance_, this);
    message_->setObjectName("message");
    column_->addSpacing(12);
    column_->addWidget(message_, 0, Qt::AlignHCenter);
}

// Appends to the end of the column, so a screen's own content has to be added before this call and
// its extra buttons after it. Whatever follows the stretch sits at the bottom of the screen.
void PermissionScreenBase::finishBuild(std::string_view grantedLabel, std::string_view primaryTitle) {
    // The tick's 20-point gap is a margin of this wrapper rather than spacing in the column, so
    // hiding the wrapper takes the gap away too.
    tickRoom_ = new QWidget(this);
    auto* room = new QVBoxLayout(tickRoom_);
    room->setContentsMargins(0, 20, 0, 0);
    tick_ = new GrantedTick(grantedLabel, appearance_, tickRoom_);
    tick_->setObjectName("granted");
    room->addWidget(tick_, 0, Qt::AlignHCenter);
    column_->addWidget(tickRoom_);
    column_->addStretch(1);

    continue_ = new InkButton(OnboardingText::continueLabel, appearance_, this);
    continue_->setObjectName("continue");
    addCentred(*column_, continue_, 0);
    primary_ = new InkButton(primaryTitle, appearance_, this);
    primary_->setObjectName("primary");
    addCentred(*column_, primary_, 0);
    // The primary button is shown only while the permission is missing; continue_ stays out of
    // this list because showGranted gives it the opposite visibility.
    ungrantedButtons_.push_back(primary_);
    connect(continue_, &QAbstractButton::clicked, this, [this] { withModel([](OnboardingModel& m) { m.advance(); }); });
}

// Can be called again with the same value. It needs the widgets from both buildTop and
// finishBuild, so it must not run before them.
void PermissionScreenBase::showGranted(bool granted) {
    glyph_->setGranted(granted);
    // The badge comes and goes with an opacity transition; the screen's first look shows at once.
    if (!tickFade_) {
        // On the first call the room gets its state directly, before the fade exists; the call
        // below then repeats the same value. Later calls go through the fade alone.
        tickRoom_->setVisible(granted);
        tickFade_.emplace(*tickRoom_, DS::Motion::smooth);
    }
    tickFade_->setVisible(granted);
    continue_->setVisible(granted);
    // This shows every listed widget when the permission is missing, so a screen with finer rules
    // for one of them must apply those after this call, as MicrophoneScreen::refresh does.
    for (auto* button : ungrantedButtons_) button->setVisible(!granted);
}

MicrophoneScreen::MicrophoneScreen(std::shared_ptr<OnboardingModel> model, const Appearance& appearance, QWidget* parent)
    : PermissionScreenBase(std::move(model), appearance, parent) {
    setObjectName("microphone");
    const MicrophoneLook look =
        microphoneLook(model_->micDenied.value(), model_->micGranted.value(), model_->canOpenMicSettings());
    buildTop(Symbol::micFill, OnboardingText::microphoneTitle, look.message);
    finishBuild(OnboardingText::microphoneOn, OnboardingText::allowMicrophone);
    // The refused state's button: the desktop's sound settings instead of the request.
    openSettings_ = new InkButton(OnboardingText::openSoundSettings, appearance_, this);
    openSettings_->setObjectName("openSettings");
    // Placed right after the primary button so the two occupy the same spot as they replace each
    // other. It is not put in ungrantedButtons_, because refresh alone decides when it shows.
    column_->insertWidget(column_->indexOf(primary_) + 1, openSettings_, 0, Qt::AlignHCenter);
    skip_ = new HairlineButton(OnboardingText::skipForNow, appearance_, this);
    skip_->setObjectName("skip");
    // The gap is a widget and not layout spacing so that it can be listed in ungrantedButtons_ and
    // vanish together with the skip button.
    auto* gap = new QWidget(this);
    gap->setFixedHeight(12);
    for (QWidget* piece : {gap, static_cast<QWidget*>(skip_)}) {
        column_->addWidget(piece, 0, Qt::AlignHCenter);
        ungrantedButtons_.push_back(piece);
    }

    // The primary button decides when it is pressed: after a refusal it never asks again.
    const auto press = [this] {
        // Both buttons share this handler and it reads the model at the click, so the action
        // follows the current state even if the button on screen has not been swapped yet. An
        // unset hook makes the click do nothing.
        withModel([](OnboardingModel& m) {
            if (m.micDenied.value()) {
                if (m.hooks().openMicSettings) m.hooks().openMicSettings();
            } else {
                m.requestMicrophone();
            }
        });
    };
    connect(primary_, &QAbstractButton::clicked, this, press);
    connect(openSettings_, &QAbstractButton::clicked, this, press);
    connect(skip_, &QAbstractButton::clicked, this, [this] { withModel([](OnboardingModel& m) { m.advance(); }); });
    // Last, because refresh touches the message, the tick and all the buttons built above.
    refresh();
}

// The order matters: showGranted(false) makes the primary button visible, and only afterwards does
// `look.asks` hide it again where the look does not ask. With the calls swapped, the request
// button would reappear in that case.
void MicrophoneScreen::refresh() {
    const MicrophoneLook look =
        microphoneLook(model_->micDenied.value(), model_->micGranted.value(), model_->canOpenMicSettings());
    setInkText(*message_, look.message);
    showGranted(look.granted);
    primary_->setVisible(look.asks);
    openSettings_->setVisible(look.opensSettings);
}

AccessibilityScreen::AccessibilityScreen(std::shared_ptr<OnboardingModel> model, const Appearance& appearance,
                                         QWidget* parent)
    : PermissionScreenBase(std::move(model), appearance, parent) {
    setObjectName("accessibility");
    buildTop(Symbol::keyboard, OnboardingText::accessibilityTitle, OnboardingText::accessibilityMessage);

    // The settings path, the same whether or not the trust is there.
    auto* diagram = new OnboardingCard(16, appearance_, this);
    diagram->setObjectName("diagram");
    diagram->setFixedWidth(messageWidth);
    auto* rows = screenColumn(*diagram);
    rows->addWidget(diagramRow("1", OnboardingText::diagramOne, false, appearance_, diagram));
    rows->addWidget(new DiagramRule(appearance_, diagram));
    rows->addWidget(diagramRow("2", OnboardingText::diagramTwo, false, appearance_, diagram));
    rows->addWidget(new DiagramRule(appearance_, diagram));
    rows->addWidget(diagramRow("3", OnboardingText::diagramThree, true, appearance_, diagram));
    column_->addSpacing(20);
    column_->addWidget(diagram, 0, Qt::AlignHCenter);
    // What "Allow accessibility" achieved, under the diagram once it was pressed.
    noteRoom_ = new QWidget(this);
    auto* room = new QVBoxLayout(noteRoom_);
    room->setContentsMargins(0, 12, 0, 0);
    note_ = inkText({}, DS::Font::callout, DS::ink70, true, messageWidth, appearance_, noteRoom_);
    note_->setObjectName("note");
    room->addWidget(note_, 0, Qt::AlignHCenter);
    column_->addWidget(noteRoom_, 0, Qt::AlignHCenter);

    // Called after the diagram and the note so that the tick lands below them and the buttons
    // below the stretch.
    finishBuild(OnboardingText::accessibilityOn, OnboardingText::allowAccessibility);
    // The desktop's accessibility settings, where a tool that shows them is installed.
    auto* openSettings = new HairlineButton(OnboardingText::openAccessibilitySettings, appearance_, this);
    openSettings->setObjectName("openSettings");
    skip_ = new HairlineButton(OnboardingText::skipForNow, appearance_, this);
    skip_->setObjectName("skip");
    auto* gapOne = new QWidget(this);
    gapOne->setFixedHeight(12);
    auto* gapTwo = new QWidget(this);
    gapTwo->setFixedHeight(8);
    // Read once while building: a settings tool installed while this screen exists does not bring
    // the button up.
    const bool opensSettings = model_->canOpenAXSettings();
    for (QWidget* piece : {gapOne, static_cast<QWidget*>(openSettings), gapTwo, static_cast<QWidget*>(skip_)}) {
        column_->addWidget(piece, 0, Qt::AlignHCenter);
        // With a tool the column ends in 12 points, the settings button, 8 points and skip.
        // Without one, the settings button and its 8-point gap are hidden and kept off the list,
        // since showGranted(false) would otherwise show them again; skip then follows the 12-point
        // gap directly.
        if (opensSettings || (piece != openSettings && piece != gapTwo)) {
            ungrantedButtons_.push_back(piece);
        } else {
            piece->hide();
        }
    }
    connect(primary_, &QAbstractButton::clicked, this, [this] {
        withModel([](OnboardingModel& m) {
            if (m.hooks().promptAX) m.hooks().promptAX();
        });
    });
    connect(openSettings, &QAbstractButton::clicked, this, [this] {
        withModel([](OnboardingModel& m) {
            if (m.hooks().openAXSettings) m.hooks().openAXSettings();
        });
    });
    connect(skip_, &QAbstractButton::clicked, this, [this] { withModel([](OnboardingModel& m) { m.advance(); }); });
    refresh();
}

void AccessibilityScreen::refresh() {
    showGranted(model_->axGranted.value());
    const std::string& note = model_->accessibilityNote.value();
    setInkText(*note_, note);
    // A granted trust hides the note even if the model still holds its text, so the advice never
    // stands beside the tick.
    noteRoom_->setVisible(!note.empty() && !model_->axGranted.value());
}

} // namespace scrivet
