/*
 * Builds the settings form as one scrolling column of sections and paints its own switches,
 * pickers, shortcut rows and language list. The constructor makes every control once; setLook then
 * fills them all from a look and shows or hides the parts that depend on a setting. A control does
 * not keep the user's choice as the truth: its click calls one of the acts, and the next look
 * brings the stored state back. The pickers, recorder rows and language list report through
 * std::function members, which the page view sets after making them. Widgets are owned by their Qt
 * parents, so the pointers kept here are plain ones.
 */
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsPageView.hpp"

#include "ScrivetMac/Widgets/InkScrollBar.hpp"
#include "ScrivetMac/Widgets/InkWell.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/DesignSystem/DSSymbols.hpp"
#include "ScrivetMac/Widgets/HairlineButton.hpp"
#include "ScrivetMac/Widgets/InkTextField.hpp"
#include "ScrivetMac/Widgets/RowGlyphs.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

namespace scrivet {

namespace {

constexpr int sideMargin = 28;
constexpr int rowHeight = 30;

QFont weighted(const FontToken& token, QFont::Weight weight) {
    QFont font = qFont(token);
    font.setWeight(weight);
    return font;
}

// The label belongs to parent, which deletes it, so a caller may add it to a layout and forget the
// pointer. Many labels start empty and get their text in setLook.
InkLabel* label(std::string_view text, InkTone tone, const QFont& font, const Appearance& appearance, QWidget* parent,
                bool wrap = false) {
    auto* made = new InkLabel(appearance, tone, font, parent);
    made->setText(qText(text));
    made->setWordWrap(wrap);
    return made;
}

InkLabel* caption(std::string_view text, const Appearance& appearance, QWidget* parent) {
    return label(text, DS::ink45, qFont(DS::Font::caption), appearance, parent, true);
}

// A section: its header in the section font and ink45, then its rows on a plate of ink05.
struct Section {
    // The whole section, header included; controls are made with it as parent, and adding them to
    // rows moves them under the plate, because a Qt layout reparents its widgets.
    QWidget* frame;
    QVBoxLayout* rows;
};

Section section(std::string_view header, const Appearance& appearance, QWidget* parent, QVBoxLayout& column) {
    auto* frame = new QWidget(parent);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // An empty header makes no label, so the plate then starts at the top of the frame without a
    // gap.
    if (!header.empty()) layout->addWidget(label(header, DS::ink45, qFont(DS::Font::section), appearance, frame));
    auto* plate = new FieldPlate(10, appearance, frame);
    auto* rows = new QVBoxLayout(plate);
    rows->setContentsMargins(14, 8, 14, 10);
    rows->setSpacing(6);
    layout->addWidget(plate);
    column.addWidget(frame);
    return {frame, rows};
}

// The segments of the style picker: the chosen one on an ink100 capsule in inkInverse.
class Segment final : public QAbstractButton {
public:
    // Nothing here makes the segments exclude one another: setLook checks the one whose mode is
    // stored and unchecks the rest.
    Segment(std::string_view text, const Appearance& appearance, QWidget* parent) : QAbstractButton(parent), appearance_(appearance) {
        setText(qText(text));
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override {
        // The extra 28 leaves 14 points on each side of the centred text, room for the capsule's
        // round ends.
        return {QFontMetrics(qFont(DS::Font::callout)).horizontalAdvance(text()) + 28, 24};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto scheme = appearance_.colorScheme();
        // Drawn one point inside the widget, so the smoothed edge of the capsule is not cut off at
        // the border.
        if (isChecked()) painter.fillPath(capsulePath(QRectF(rect()).adjusted(1, 1, -1, -1)), qColor(DS::ink100, scheme));
        painter.setFont(qFont(DS::Font::callout));
        painter.setPen(qColor(isChecked() ? DS::inkInverse : DS::ink70, scheme));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    // Held by reference, so the appearance must outlive the widget. The scheme is asked for at
    // each paint, so a repaint is enough to pick up a change between light and dark.
    const Appearance& appearance_;
};

} // namespace

// --- Switch ----------------------------------------------------------------------------------------

SettingsSwitch::SettingsSwitch(std::string_view text, const Appearance& appearance, QWidget* parent)
    : QAbstractButton(parent), appearance_(appearance) {
    setText(qText(text));
    // Being checkable, the button flips its state on a click before it emits clicked, so the
    // handler receives the new state and writes that.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
}

QSize SettingsSwitch::sizeHint() const {
    // The extra 60 holds the 38-point track and a gap of 22 between it and the text.
    return {QFontMetrics(qFont(DS::Font::body)).horizontalAdvance(text()) + 60, rowHeight};
}

void SettingsSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto scheme = appearance_.colorScheme();
    painter.setFont(qFont(DS::Font::body));
    painter.setPen(qColor(DS::ink100, scheme));
    // The text stops 52 points before the right edge: 38 for the track and 14 of space, so a long
    // text does not run under the switch.
    painter.drawText(rect().adjusted(0, 0, -52, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    // At a width of 300 and a height of 30 the track starts at x 262 and y 4 and ends at x 300.
    const QRectF track(width() - 38, (height() - 22) / 2.0, 38, 22);
    painter.fillPath(capsulePath(track), qColor(isChecked() ? DS::ink100 : DS::ink14, scheme));
    const double knob = 18;
    // The disc keeps 2 points from the track's edge on each side, since 18 and twice 2 make the
    // track's 22. With the track from 262 to 300 it starts at 264 when off and at 280 when on.
    const QRectF disc(isChecked() ? track.right() - knob - 2 : track.left() + 2, track.top() + 2, knob, knob);
    painter.setBrush(qColor(windowBackground(scheme)));
    // Without this the text's pen would still be set and would draw an outline around the disc.
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(disc);
}

// --- Picker ----------------------------------------------------------------------------------------

SettingsPicker::SettingsPicker(std::string_view text, const Appearance& appearance, QWidget* parent)
    : QAbstractButton(parent), appearance_(appearance) {
    setText(qText(text));
    setCursor(Qt::PointingHandCursor);
    // The menu is made anew at each click, so it shows the rows as they are now. The temporary
    // pointer lives until exec returns, that is, until the menu has closed. It opens below the
    // button, 200 points in from its right edge: at x 400 for a width of 600.
    QObject::connect(this, &QAbstractButton::clicked, this,
                     [this] { menu()->exec(mapToGlobal(QPoint(width() - 200, height()))); });
}

// The chosen position must lie within the rows given with it, since current reads that row without
// a check. Unchanged rows and position return early, so a redraw of the page does not repaint
// every picker.
void SettingsPicker::setRows(std::vector<PickerRow> rows, std::optional<std::size_t> selected) {
    if (rows == rows_ && selected == selected_) return;
    rows_ = std::move(rows);
    selected_ = selected;
    update();
}

// Empty when no row is chosen, as for a stored value that no row carries; the picker then shows
// its label and the chevrons only.
std::string SettingsPicker::current() const { return selected_ ? rows_[*selected_].title : ""; }

// Makes one checkable action per row and ticks the chosen one. Picking an action only reports the
// row's value through chosen; the title shown on the button changes when setRows brings the new
// position.
std::unique_ptr<QMenu> SettingsPicker::menu() {
    auto menu = inkMenu(appearance_, this);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].divider) {
            menu->addSeparator();
            continue;
        }
        auto* action = menu->addAction(qText(rows_[i].title));
        action->setCheckable(true);
        // With nothing chosen this is false for every row, as an empty optional equals no number.
        action->setChecked(selected_ == i);
        // The value is copied into the handler, because setRows may replace rows_ while the menu
        // is still open.
        QObject::connect(action, &QAction::triggered, this, [this, value = rows_[i].value] {
            if (chosen) chosen(value);
        });
    }
    return menu;
}

QSize SettingsPicker::sizeHint() const {
    const QFontMetrics metrics(qFont(DS::Font::body));
    // The label and the chosen title stand on one line, with 60 points over for the space between
    // them and the chevrons.
    return {metrics.horizontalAdvance(text()) + metrics.horizontalAdvance(qText(current())) + 60, rowHeight};
}

void SettingsPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto scheme = appearance_.colorScheme();
    painter.setFont(qFont(DS::Font::body));
    painter.setPen(qColor(DS::ink100, scheme));
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, text());
    painter.setPen(qColor(DS::ink70, scheme));
    // The last 18 points are left free for the chevrons, which reach from 9.5 to 2.5 points before
    // the right edge.
    painter.drawText(rect().adjusted(0, 0, -18, 0), Qt::AlignVCenter | Qt::AlignRight, qText(current()));
    // The chevron pair of a pop-up button.
    QPen pen(qColor(DS::ink45, scheme), 1.4);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QPointF centre(width() - 6, height() / 2.0);
    // Coordinates grow downwards, so this one, with its tip 5.5 above the middle, points up, and
    // the next is its mirror image pointing down.
    painter.drawPolyline(QPolygonF{centre + QPointF(-3.5, -2), centre + QPointF(0, -5.5), centre + QPointF(3.5, -2)});
    painter.drawPolyline(QPolygonF{centre + QPointF(-3.5, 2), centre + QPointF(0, 5.5), centre + QPointF(3.5, 2)});
}

// --- Recorder --------------------------------------------------------------------------------------

namespace {

// The recorder's field: its text in the callout font at medium weight on an ink05 rounded plate, outlined
// in ink28 while recording and ink10 when idle.
class RecorderField final : public QAbstractButton {
public:
    RecorderField(const Appearance& appearance, QWidget* parent) : QAbstractButton(parent), appearance_(appearance) {
        setCursor(Qt::PointingHandCursor);
    }
    void setRecording(bool recording) {
        recording_ = recording;
        update();
    }
    QSize sizeHint() const override {
        // Short chords all get the same width: a text of 50 would need 66 and gets 76, while one
        // of 70 gets 86.
        return {std::max(76, QFontMetrics(qFont(DS::Font::callout)).horizontalAdvance(text()) + 16), 24};
    }

    std::string help; // the tooltip: what a click does now

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto scheme = appearance_.colorScheme();
        const auto shape = roundedRectPath(QRectF(rect()), 10);
        painter.fillPath(shape, qColor(DS::ink05, scheme));
        strokeInside(painter, shape, qColor(recording_ ? DS::ink28 : DS::ink10, scheme), 1);
        painter.setFont(qFont(DS::Font::callout));
        painter.setPen(qColor(recording_ ? DS::ink70 : DS::ink100, scheme));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
    // Handles the tooltip itself and passes every other event on; without the call to the base
    // class the button would no longer react to clicks. The help text is read when the tooltip is
    // asked for, so it is that of the latest look.
    bool event(QEvent* event) override {
        if (answerToolTip(*this, event, [this](QPointF) { return std::string_view(help); })) return true;
        return QAbstractButton::event(event);
    }

private:
    const Appearance& appearance_;
    bool recording_ = false;
};

} // namespace

// Lays out one shortcut row: the label takes the spare width at the left and stays at the top,
// while the reset icon and the field stand at the right with the error line below them. All texts
// and visibilities come later from setLook.
ShortcutRecorderView::ShortcutRecorderView(const Appearance& appearance, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    label_ = label("", DS::ink100, qFont(DS::Font::body), appearance, this);
    row->addWidget(label_, 1, Qt::AlignTop);
    auto* trailing = new QVBoxLayout();
    trailing->setSpacing(4);
    auto* controls = new QHBoxLayout();
    controls->setSpacing(8);
    controls->addStretch(1);
    reset_ = new RowIcon("arrow.uturn.backward", "Reset", appearance, this);
    reset_->setObjectName(QStringLiteral("reset"));
    controls->addWidget(reset_);
    field_ = new RecorderField(appearance, this);
    field_->setObjectName(QStringLiteral("field"));
    controls->addWidget(field_);
    trailing->addLayout(controls);
    error_ = label("", DS::ink45, qFont(DS::Font::caption), appearance, this); // one line: the row makes room
    error_->setObjectName(QStringLiteral("error"));
    error_->setAlignment(Qt::AlignRight);
    trailing->addWidget(error_);
    row->addLayout(trailing);
    // The callback is looked up at the moment of the click, since the owner assigns it after
    // construction; while it is unset a click does nothing.
    QObject::connect(field_, &QAbstractButton::clicked, this, [this] {
        if (clicked) clicked();
    });
    QObject::connect(reset_, &QAbstractButton::clicked, this, [this] {
        if (reset) reset();
    });
}

// Shows a recorder's whole state in one go, so a row needs no knowledge of its last look. The
// reset icon and the error line are shown or hidden by whether their text is present.
void ShortcutRecorderView::setLook(const ShortcutRecorderLook& look) {
    label_->setText(qText(look.label));
    // The constructor makes this field as a RecorderField, so the cast needs no check;
    // setRecording and help exist only on that type.
    auto* field = static_cast<RecorderField*>(field_);
    field->setText(qText(look.text));
    field->setRecording(look.recording);
    field->help = look.help;
    // The field's width follows its text, so the layout has to ask for its size again.
    field->updateGeometry();
    reset_->setVisible(look.resetHelp.has_value());
    reset_->setToolTip(qText(look.resetHelp.value_or("")));
    // The icon has no text on it, so assistive tools are given the same words as the tooltip.
    reset_->setAccessibleName(qText(look.resetHelp.value_or("")));
    error_->setVisible(look.error.has_value());
    error_->setText(qText(look.error.value_or("")));
}

// --- Languages -------------------------------------------------------------------------------------

LanguageListView::LanguageListView(const Appearance& appearance, QWidget* parent) : QWidget(parent), appearance_(appearance) {
    setCursor(Qt::PointingHandCursor);
}

// The widget is exactly as tall as its rows, 60 rows making 1800 points, and the scroll area
// around it shows a part of that. Rows equal to the present ones change nothing, so typing that
// leaves the filtered list as it was causes no repaint.
void LanguageListView::setRows(std::vector<LanguageRow> rows) {
    if (rows == rows_) return;
    rows_ = std::move(rows);
    setFixedHeight(int(rows_.size()) * rowHeight);
    update();
}

QSize LanguageListView::sizeHint() const { return {300, int(rows_.size()) * rowHeight}; }

void LanguageListView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto scheme = appearance_.colorScheme();
    const auto ink = qColor(DS::ink100, scheme);
    painter.setFont(qFont(DS::Font::body));
    painter.setPen(ink);
    // Paints just the rows that the exposed area touches: one from y 45 to y 100 covers rows 1 to
    // 3. For an empty list last is -1 and the loop does not run.
    const int first = std::max(0, event->rect().top() / rowHeight);
    const int last = std::min(int(rows_.size()) - 1, event->rect().bottom() / rowHeight);
    for (int i = first; i <= last; ++i) {
        const QRect row(0, i * rowHeight, width(), rowHeight);
        // The last 30 points of the row are kept for the tick, which is centred 10 points before
        // the right edge.
        painter.drawText(row.adjusted(0, 0, -30, 0), Qt::AlignVCenter | Qt::AlignLeft, qText(rows_[std::size_t(i)].displayName));
        if (rows_[std::size_t(i)].ticked) paintSymbol(painter, Symbol::checkmark, QPointF(width() - 10, row.center().y() + 0.5), 11, ink);
    }
}

void LanguageListView::mouseReleaseEvent(QMouseEvent* event) {
    // The row is taken from where the button is released. A release a little above the list, at y
    // -10, still divides to row 0, so the test against the widget's rectangle is needed to turn it
    // away; one below the last row fails the range test. The handler gets a reference into rows_,
    // which a redraw may replace, so it has to read the id before it saves anything.
    const int row = int(event->position().y()) / rowHeight;
    if (event->button() == Qt::LeftButton && row >= 0 && row < int(rows_.size()) && rect().contains(event->position().toPoint()) &&
        toggled)
        toggled(rows_[std::size_t(row)].id);
}

// --- The page --------------------------------------------------------------------------------------

namespace {

// The product mark, 30 points.
class BrandMarkView final : public QWidget {
public:
    BrandMarkView(const Appearance& appearance, QWidget* parent) : QWidget(parent), appearance_(appearance) { setFixedSize(30, 30); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintBrandMark(painter, QRectF(rect()), appearance_.colorScheme());
    }

private:
    const Appearance& appearance_;
};

} // namespace

// Gives null both when there is no factory and when the factory makes nothing, so callers test the
// result before adding it to the column. The name set here is the one by which scrollTo finds the
// section.
QWidget* SettingsPageView::hosted(const SettingsSectionSlots::Make& make, const char* name, QWidget* parent) {
    if (!make) return nullptr;
    QWidget* made = make(parent);
    if (made) made->setObjectName(QString::fromLatin1(name));
    return made;
}

// Sections appear in the order in which they are added to the column. The controls' handlers call
// the acts without testing them, so every member of acts must be set by the caller. Controls that
// depend on the settings are left unfilled here, so setLook has to follow before the page means
// anything.
SettingsPageView::SettingsPageView(const Appearance& appearance, Acts acts, const SettingsSectionSlots& sections, QWidget* parent)
    : QWidget(parent), appearance_(appearance), acts_(std::move(acts)) {
    setObjectName(QStringLiteral("page.settings"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The form takes the width of the viewport, which makes the long captions wrap and leaves no
    // need for a horizontal scroll bar.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useInkScrollBars(*scroll_, appearance_);
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_);
    auto* form = new QWidget(scroll_);
    scroll_->setWidget(form);
    form->setAutoFillBackground(false); // the card's background shows through (setWidget turned it on)
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(sideMargin, 24, sideMargin, 28);
    column->setSpacing(22);

    // Makes a switch for one boolean setting and notes it together with its field, so that setLook
    // can refresh all switches in a single loop. A new switch therefore needs no code beyond its
    // call here.
    const auto addSwitch = [&](QVBoxLayout& rows, QWidget* parentWidget, std::string_view text, bool Settings::*field,
                               const char* name) {
        auto* made = new SettingsSwitch(text, appearance, parentWidget);
        made->setObjectName(QString::fromLatin1(name));
        rows.addWidget(made);
        switches_.emplace_back(made, field);
        // Captures the field by value, since the handler runs long after this helper and its
        // arguments are gone.
        QObject::connect(made, &QAbstractButton::clicked, this, [this, field](bool on) {
            acts_.change([field, on](Settings& settings) { settings.*field = on; });
        });
        return made;
    };

    // 1. Account and memory, each bringing its own header.
    account_ = hosted(sections.account, "accountSection", form);
    // The memory text and the remembered facts are both built and both stand in the column;
    // setLook shows at most one of them, and a hidden widget takes no room in the layout.
    memory_ = hosted(sections.memory, "memorySection", form);
    memoryFacts_ = hosted(sections.memoryFacts, "memoryFactsSection", form);
    for (auto* each : {account_, memory_, memoryFacts_})
        if (each) column->addWidget(each);
    // 2. Permissions.
    if (auto* permissions = hosted(sections.permissions, "permissionsSection", form)) column->addWidget(permissions);

    // 3. Shortcuts.
    auto shortcuts = section("Shortcuts", appearance, form, *column);
    // The index is passed on with each act and selects the recorder on the page's side, so these
    // views must keep the order of recorderRows.
    for (std::size_t row = 0; row < recorders_.size(); ++row) {
        recorders_[row] = new ShortcutRecorderView(appearance, shortcuts.frame);
        recorders_[row]->setObjectName(QStringLiteral("recorder%1").arg(row));
        recorders_[row]->clicked = [this, row] { acts_.recorderClicked(row); };
        recorders_[row]->reset = [this, row] { acts_.recorderReset(row); };
        shortcuts.rows->addWidget(recorders_[row]);
    }
    shortcuts.rows->addWidget(caption("Click a shortcut, then press the new keys. Esc cancels.", appearance, shortcuts.frame));

    // 4. The dictation key.
    auto key = section("Dictation key", appearance, form, *column);
    addSwitch(*key.rows, key.frame, "Use a dictation key (hold or tap)", &Settings::holdToTalkFn, "holdToTalkFn");
    holdKey_ = new SettingsPicker("Key", appearance, key.frame);
    holdKey_->setObjectName(QStringLiteral("holdKey"));
    key.rows->addWidget(holdKey_);
    // The picker hands back the raw text of a key, which is turned into the key again here; a text
    // that names no key changes nothing.
    holdKey_->chosen = [this](const std::string& value) {
        if (const auto chosen = fromRaw<HoldToTalkKey>(value))
            acts_.change([key = *chosen](Settings& settings) { settings.holdToTalkKey = key; });
    };
    holdCaption_ = caption("", appearance, key.frame);
    holdCaption_->setObjectName(QStringLiteral("holdCaption"));
    key.rows->addWidget(holdCaption_);

    // 5. The microphone.
    auto microphone = section("Microphone", appearance, form, *column);
    input_ = new SettingsPicker("Input", appearance, microphone.frame);
    input_->setObjectName(QStringLiteral("input"));
    microphone.rows->addWidget(input_);
    // The automatic row hands over an empty uid, which is stored as such and is how the settings
    // express "no particular device".
    input_->chosen = [this](const std::string& uid) {
        acts_.change([uid](Settings& settings) { settings.micDeviceUID = uid; });
    };
    microphone.rows->addWidget(caption(
        "Automatic follows your system's default input (your headset when connected). Pick a device to force it — "
        "Velmora falls back to the default when it's unplugged. A Bluetooth headset mic pauses music while you dictate.",
        appearance, microphone.frame));

    // 6. The languages.
    auto languages = section("Language", appearance, form, *column);
    languageSearch_ = inkWellField("Search languages", appearance, *languages.rows, languages.frame);
    languageSearch_->setObjectName(QStringLiteral("languageSearch"));
    // textEdited is emitted for the user's typing but not when the text is set from code, so
    // setLook can write the query back into the field without starting another round.
    QObject::connect(languageSearch_, &QLineEdit::textEdited, this,
                     [this](const QString& text) { acts_.languageQueryChanged(text.toStdString()); });
    auto* languageScroll = new QScrollArea(languages.frame);
    languageScroll->setObjectName(QStringLiteral("languageScroll"));
    languageScroll->setFrameShape(QFrame::NoFrame);
    languageScroll->setWidgetResizable(true);
    languageScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useInkScrollBars(*languageScroll, appearance_);
    languageScroll->viewport()->setAutoFillBackground(false);
    // Seven rows of 30 points and a third of the eighth fit into this height; a longer list
    // scrolls inside its own area.
    languageScroll->setMaximumHeight(220);
    languages_ = new LanguageListView(appearance, languageScroll);
    languages_->setObjectName(QStringLiteral("languages"));
    languages_->toggled = [this](const std::string& id) { acts_.languageToggled(id); };
    languageScroll->setWidget(languages_);
    languages_->setAutoFillBackground(false);
    languages.rows->addWidget(languageScroll);
    languages.rows->addWidget(caption(
        "Pick one language to force it, or two or three to detect automatically among them. English stays the default.",
        appearance, languages.frame));

    // 7. Formatting.
    auto formatting = section("Formatting", appearance, form, *column);
    addSwitch(*formatting.rows, formatting.frame, "Clean up wording (punctuation, filler words)", &Settings::enhanceEnabled,
              "enhanceEnabled");
    // The style line and its caption share one widget, so setLook hides both with one call while
    // the clean-up is off.
    styleRow_ = new QWidget(formatting.frame);
    auto* styleColumn = new QVBoxLayout(styleRow_);
    styleColumn->setContentsMargins(0, 0, 0, 0);
    auto* styleLine = new QHBoxLayout();
    styleLine->addWidget(label("Style", DS::ink100, qFont(DS::Font::body), appearance, styleRow_), 1);
    // The position in this array is the segment's index in styles_, and setLook goes through the
    // same order; changing one without the other would mark the wrong segment.
    const std::array modes{FormattingMode::clean, FormattingMode::polished, FormattingMode::structured};
    for (std::size_t i = 0; i < modes.size(); ++i) {
        styles_[i] = new Segment(formattingSegment(modes[i]), appearance, styleRow_);
        styles_[i]->setObjectName(QStringLiteral("style.") + qText(formattingSegment(modes[i])));
        styleLine->addWidget(styles_[i]);
        // The mode is copied, because the array is local to the constructor.
        QObject::connect(styles_[i], &QAbstractButton::clicked, this, [this, mode = modes[i]] {
            acts_.change([mode](Settings& settings) { settings.formattingMode = mode; });
        });
    }
    styleColumn->addLayout(styleLine);
    styleCaption_ = caption("", appearance, styleRow_);
    styleCaption_->setObjectName(QStringLiteral("styleCaption"));
    styleColumn->addWidget(styleCaption_);
    formatting.rows->addWidget(styleRow_);
    autoApply_ = new SettingsPicker("Auto-apply after dictation", appearance, formatting.frame);
    autoApply_->setObjectName(QStringLiteral("autoApply"));
    // Stores the row's value as it is: empty for "Off", a plain name for the built-in transforms,
    // and "custom:" with an id for the user's own.
    autoApply_->chosen = [this](const std::string& value) {
        acts_.change([value](Settings& settings) { settings.autoApplyTransform = value; });
    };
    formatting.rows->addWidget(autoApply_);
    formatting.rows->addWidget(
        caption("Run a transform on every dictation before it's inserted — adds a moment of processing.", appearance, formatting.frame));

    // 8. The custom transforms.
    transforms_ = hosted(sections.transforms, "transformsSection", form);
    if (transforms_) column->addWidget(transforms_);

    // 9. Behaviour.
    auto behavior = section("Behavior", appearance, form, *column);
    // One switch with its explanation below; an empty line leaves the explanation out. It borrows
    // the section by reference, which holds because it is called only within this constructor.
    const auto behaviour = [&](std::string_view text, bool Settings::*field, const char* name, std::string_view line) {
        addSwitch(*behavior.rows, behavior.frame, text, field, name);
        if (!line.empty()) behavior.rows->addWidget(caption(line, appearance, behavior.frame));
    };
    behaviour("Show live text while speaking", &Settings::livePreview, "livePreview",
              "Shows your words above the recording bar as you talk and tidies them at each pause. What gets inserted is "
              "unchanged.");
    behaviour("Show the command bar", &Settings::showCommandBar, "showCommandBar",
              "A thin bar at the bottom of the screen — click to dictate, or hover for Improve, Prompt, and the Slate. "
              "Right-click it to hide.");
    behaviour("Format to the app you're writing in", &Settings::contextAwareFormatting, "contextAwareFormatting",
              "Reads which app and field your text is going into and formats to match — an email gets a greeting and short "
              "paragraphs, a chat stays brief, code stays plain.");
    behaviour("Press Return after inserting (auto-send)", &Settings::autoSend, "autoSend", "");
    behaviour("Play sounds", &Settings::playSounds, "playSounds", "");
    behaviour("Launch at login", &Settings::launchAtLogin, "launchAtLogin",
              "Opens Velmora automatically when you log in — your desktop starts it from its autostart folder.");

    // 10. Learning.
    auto learning = section("Learning", appearance, form, *column);
    addSwitch(*learning.rows, learning.frame, "Learn corrected terms from my edits", &Settings::learnFromEdits, "learnFromEdits");
    // A widget of its own for the second switch and the caption, so that both vanish together
    // while learning is off. Hiding them leaves the stored aiTermProposer as it is, so the choice
    // is back when learning is turned on again.
    proposerRow_ = new QWidget(learning.frame);
    auto* proposer = new QVBoxLayout(proposerRow_);
    proposer->setContentsMargins(0, 0, 0, 0);
    addSwitch(*proposer, proposerRow_, "Spot name and jargon corrections", &Settings::aiTermProposer, "aiTermProposer");
    proposer->addWidget(caption(
        "Watches edits you make right after inserting and learns the fixes into your dictionary. The second option sends "
        "the edited text to the backend to catch names and jargon; uncertain terms stay provisional until repeated "
        "corrections confirm them.",
        appearance, proposerRow_));
    learning.rows->addWidget(proposerRow_);

    // 11. Sync.
    auto sync = section("Sync", appearance, form, *column);
    sync.rows->addWidget(caption(
        "Your dictionary, settings, Slate notes, history, recent audio, and usage stats sync across all your devices "
        "automatically.",
        appearance, sync.frame));

    // 12. About.
    auto about = section("About", appearance, form, *column);
    auto* aboutRow = new QHBoxLayout();
    aboutRow->setContentsMargins(0, 2, 0, 2);
    aboutRow->setSpacing(12);
    aboutRow->addWidget(new BrandMarkView(appearance, about.frame), 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout();
    names->setSpacing(1);
    names->addWidget(label("Velmora", DS::ink100, weighted(DS::Font::body, QFont::DemiBold), appearance, about.frame));
    names->addWidget(label("Fast, private voice dictation that learns how you speak.", DS::ink45, qFont(DS::Font::caption),
                           appearance, about.frame));
    aboutRow->addLayout(names);
    aboutRow->addStretch(1);
    version_ = label("", DS::ink45, qFont(DS::Font::caption), appearance, about.frame);
    version_->setObjectName(QStringLiteral("version"));
    aboutRow->addWidget(version_, 0, Qt::AlignVCenter);
    about.rows->addLayout(aboutRow);
    auto* quit = new HairlineButton("Quit Velmora", appearance, about.frame, Symbol::power);
    quit->setObjectName(QStringLiteral("quit"));
    QObject::connect(quit, &QAbstractButton::clicked, this, [this] { acts_.quit(); });
    about.rows->addWidget(quit, 0, Qt::AlignLeft);
    // Takes up the spare height when the window is taller than the form, so the sections keep
    // their own height and stay at the top.
    column->addStretch(1);
}

// Writes the whole look into the controls each time, whatever changed. None of these calls reports
// back through the acts: a picker's setRows does not call chosen, and the language list's setRows
// does not call toggled, so showing a look never causes a save.
void SettingsPageView::setLook(const SettingsPageLook& look) {
    const auto& s = look.settings;
    // A section whose factory gave nothing is null and has no visibility to set.
    if (account_) account_->setVisible(look.shown.account);
    if (memory_) memory_->setVisible(look.shown.memory);
    if (memoryFacts_) memoryFacts_->setVisible(look.shown.memoryFacts);
    if (transforms_) transforms_->setVisible(look.shown.transforms);
    for (std::size_t row = 0; row < recorders_.size(); ++row) recorders_[row]->setLook(look.recorders[row]);
    // setChecked emits toggled but not clicked, and the saving handlers listen to clicked, so
    // refreshing a switch does not write its setting again.
    for (auto& [control, field] : switches_) control->setChecked(s.*field);

    // The rows are made from the stored key as well as searched for it: with the function key
    // stored the first row carries it, and so it is found as chosen.
    const auto keys = holdKeyRows(s.holdToTalkKey);
    holdKey_->setRows(keys, selectedRow(keys, std::string(toRaw(s.holdToTalkKey))));
    // The key and its caption show only while the dictation key is in use; the stored key itself
    // is untouched by that.
    holdKey_->setVisible(s.holdToTalkFn);
    holdCaption_->setText(qText(holdKeyCaption(s.holdToTalkKey)));
    holdCaption_->setVisible(s.holdToTalkFn);

    input_->setRows(look.inputs, look.input);
    // Typing comes back here with the next look, so the text is set only when it differs, and the
    // field the user is typing in is left alone.
    languageSearch_->setTextIfDifferent(look.languageQuery);
    languages_->setRows(look.languages);

    styleRow_->setVisible(s.enhanceEnabled);
    const std::array modes{FormattingMode::clean, FormattingMode::polished, FormattingMode::structured};
    // A click flips a segment's own check mark at once; this sets all three by the stored mode, so
    // one at most is marked.
    for (std::size_t i = 0; i < modes.size(); ++i) styles_[i]->setChecked(s.formattingMode == modes[i]);
    styleCaption_->setText(qText(formattingCaption(s.formattingMode)));
    autoApply_->setRows(look.autoApply, look.autoApplied);
    proposerRow_->setVisible(s.learnFromEdits);
    // Only here does the word "Version" join the text; the look carries the bare number.
    version_->setText(QStringLiteral("Version ") + qText(look.version));
}

void SettingsPageView::scrollTo(const char* name) {
    // Finds the child by its object name at any depth, so both a section such as "memorySection"
    // and a single control such as "holdKey" can be named. An unknown name scrolls nowhere. The 40
    // keeps some space above or below the widget when the form has to move.
    if (auto* child = findChild<QWidget*>(QString::fromLatin1(name))) scroll_->ensureWidgetVisible(child, 0, 40);
}

} // namespace scrivet
