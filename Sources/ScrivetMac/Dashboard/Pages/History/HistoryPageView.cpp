/*
 * Draws the history page: a toolbar, the clear-all question, and below them an empty view, a
 * no-results view or a scrolling list. The page's display() copies the model into the widgets and
 * hands the list its row source; the list finds the rows in sight, takes row views from a pool,
 * fills each from the source and measures it. What the user does travels the other way, from a row
 * view to the HistoryRow it shows, and from the page through its Acts. During a slider drag or an
 * open edit the widget's own value wins over what display() brings.
 */
#include "ScrivetMac/Dashboard/Pages/History/HistoryPageView.hpp"

#include "ScrivetMac/Widgets/InkScrollBar.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/DesignSystem/MotionValue.hpp"
#include "ScrivetMac/DesignSystem/DSSymbols.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace scrivet {

// --- Pieces of the page ------------------------------------------------------------------------------

// A borderless button or label: an optional symbol, an optional text, in one tone; dimmed while
// disabled or pressed; a spinner instead of the symbol while busy.
class HistoryButton final : public QAbstractButton {
public:
    // The appearance is held by reference, so it must outlive the button. The colour is looked up
    // at each paint, so a changed colour scheme needs a repaint and no new setup.
    HistoryButton(InkTone tone, FontToken font, const Appearance& appearance, QWidget* parent)
        : QAbstractButton(parent), tone_(tone), font_(font), appearance_(appearance) {
        setFont(qFont(font));
        setCursor(Qt::PointingHandCursor);
    }

    // Changes only what differs, so that a redraw of an unchanged row lays nothing out again.
    void display(const HistoryRowButton& look) {
        setVisible(look.shown);
        setEnabled(look.enabled);
        set(look.symbol, look.text, look.busy);
        if (toolTip() != qText(look.help)) setToolTip(qText(look.help));
    }
    void set(const std::string& symbol, const std::string& text, bool busy = false) {
        const auto named = symbol.empty() ? std::nullopt : symbolNamed(symbol);
        if (named == symbol_ && qText(text) == QAbstractButton::text() && busy == busy_) return;
        symbol_ = named;
        busy_ = busy;
        setText(qText(text));
        // sizeHint() depends on the symbol, the text and the busy flag, so the layout must be told
        // of a change; update() alone would redraw the new content in the old width.
        updateGeometry();
        update();
    }
    void setTone(InkTone tone) {
        tone_ = tone;
        update();
    }

    QSize sizeHint() const override {
        // The spinner takes the symbol's place at the same size, so going busy does not move the
        // neighbours of a button that has a symbol. With 40 px of text: 14 + 4 + 40 + 2 = 60 px; a
        // symbol alone: 14 + 2 = 16 px.
        const int icon = symbol_ || busy_ ? iconSize : 0;
        const int words = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text());
        const int gap = icon > 0 && words > 0 ? 4 : 0;
        return {icon + gap + words + 2, std::max(iconSize, fontMetrics().height()) + 2};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        auto colour = qColor(tone_, appearance_.colorScheme());
        // The tone's own alpha is scaled, not replaced, so a faint tone stays fainter than a
        // strong one: 0.5 becomes 0.225, and 1.0 becomes 0.45.
        if (!isEnabled() || isDown()) colour.setAlphaF(colour.alphaF() * 0.45f);
        double x = 1;
        const double middle = height() / 2.0;
        if (busy_) {
            QPen pen(colour, 1.6);
            pen.setCapStyle(Qt::RoundCap);
            painter.setPen(pen);
            // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock.
            // This arc starts at the top and runs clockwise through 270 degrees to nine o'clock,
            // leaving the upper left quarter open. The 1.5 px inset keeps the pen's width inside
            // the icon's square.
            painter.drawArc(QRectF(x + 1.5, middle - iconSize / 2.0 + 1.5, iconSize - 3, iconSize - 3), 90 * 16, -270 * 16);
            x += iconSize + 4;
        } else if (symbol_) {
            paintSymbol(painter, *symbol_, QPointF(x + iconSize / 2.0, middle), iconSize - 2, colour);
            x += iconSize + 4;
        }
        if (!text().isEmpty()) {
            painter.setPen(colour);
            painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        }
    }

private:
    static constexpr int iconSize = 14;
    InkTone tone_;
    FontToken font_;
    const Appearance& appearance_;
    std::optional<Symbol> symbol_;
    bool busy_ = false;
};

namespace {

// The raw transcript: indented, with a bar along its leading edge.
class QuoteBar final : public QWidget {
public:
    QuoteBar(const Appearance& appearance, QWidget* parent) : QWidget(parent), appearance_(appearance) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(QRect(0, 0, 2, height()), qColor(DS::ink14, appearance_.colorScheme()));
    }

private:
    const Appearance& appearance_;
};

// The position slider: a track in ink10, the played part in the accent, a knob; dragging reports the
// drag's start and end and each position.
class PositionSlider final : public QWidget {
public:
    std::function<void(bool editing)> editing;
    std::function<void(double seconds)> moved;

    PositionSlider(const Appearance& appearance, QWidget* parent) : QWidget(parent), appearance_(appearance) {
        setFixedHeight(14);
        setMinimumWidth(60);
        setCursor(Qt::PointingHandCursor);
    }
    void set(double value, double maximum) {
        // Playback goes on reporting positions during a drag; taking them would pull the knob away
        // from the pointer.
        if (dragging_) return;
        value_ = value;
        maximum_ = maximum;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto scheme = appearance_.colorScheme();
        // The track is inset by the knob's radius at both ends so that the knob is not cut off. In
        // a 210 px wide slider it runs from 5 to 205, and 15 s of 60 s puts the knob at 5 + 200 *
        // 0.25 = 55. follow() does the reverse with the same insets, so the two must change
        // together.
        const double y = height() / 2.0, left = knob, right = width() - knob;
        const double x = left + (right - left) * std::clamp(value_ / maximum_, 0.0, 1.0);
        painter.fillPath(capsulePath(QRectF(left, y - 1.5, right - left, 3)), qColor(DS::ink10, scheme));
        painter.fillPath(capsulePath(QRectF(left, y - 1.5, x - left, 3)), qColor(DS::accent, scheme));
        painter.setBrush(qColor(DS::ink100, scheme));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(x, y), knob - 1, knob - 1);
    }
    void mousePressEvent(QMouseEvent* event) override {
        dragging_ = true;
        // The start of the drag is reported before its first position, so the receiver knows it is
        // being scrubbed when `moved` arrives. A plain click goes the same way: start, position,
        // position, end.
        if (editing) editing(true);
        follow(event->position().x());
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (dragging_) follow(event->position().x());
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (!dragging_) return;
        // The last position goes out while the drag still counts as one. `dragging_` is cleared
        // before the end is reported, so a set() made from within that callback is taken and not
        // ignored.
        follow(event->position().x());
        dragging_ = false;
        if (editing) editing(false);
    }

private:
    void follow(double x) {
        // The right end is kept at least 1 px beyond the left, so a very narrow slider does not
        // divide by zero. The clamp lets the pointer leave the widget during a drag: positions
        // past an end count as that end.
        const double left = knob, right = std::max(left + 1, width() - knob);
        value_ = maximum_ * std::clamp((x - left) / (right - left), 0.0, 1.0);
        update();
        if (moved) moved(value_);
    }

    static constexpr double knob = 5;
    const Appearance& appearance_;
    // The maximum starts above zero because paintEvent() divides by it, and a paint may come
    // before the first set().
    double value_ = 0, maximum_ = 0.01;
    bool dragging_ = false;
};

// The inline editor: Ctrl+Return saves (while Save is enabled).
class DraftEditor final : public QPlainTextEdit {
public:
    std::function<void()> save;

    DraftEditor(const Appearance& appearance, QWidget* parent) : QPlainTextEdit(parent), appearance_(appearance) {
        setFont(qFont(DS::Font::body));
        setFrameShape(QFrame::NoFrame);
        setMinimumHeight(56);
        setMaximumHeight(140);
        setTabChangesFocus(true);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (isReturn && (event->modifiers() & Qt::ControlModifier)) {
            // The key is consumed even when no `save` is set, so Ctrl+Return never adds a line
            // break to the draft. Return without Ctrl goes on to the base class and does.
            if (save) save();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent* event) override {
        const auto scheme = appearance_.colorScheme();
        auto colours = palette();
        colours.setColor(QPalette::Base, qColor(DS::ink05, scheme));
        colours.setColor(QPalette::Text, qColor(DS::ink100, scheme));
        // The palette is set from within a paint so that the colours follow the scheme. Setting it
        // causes another paint, so it is done only on a difference; otherwise each paint would ask
        // for the next.
        if (colours != palette()) setPalette(colours);
        QPlainTextEdit::paintEvent(event);
        // A scroll area's paint event belongs to its viewport, so the painter must be opened on
        // the viewport and not on the editor. The outline comes after the base class has painted,
        // or the base fill would cover it.
        QPainter painter(viewport());
        strokeInside(painter, roundedRectPath(QRectF(viewport()->rect()), 6), qColor(DS::ink14, scheme), 1);
    }

private:
    const Appearance& appearance_;
};

InkLabel* label(const Appearance& appearance, InkTone tone, FontToken font, QWidget* parent, bool wraps = false) {
    auto* made = new InkLabel(appearance, tone, qFont(font), parent);
    made->setWordWrap(wraps);
    // Wrapped labels carry the takes' longer texts, and those can be selected with the mouse; the
    // one-line labels cannot.
    if (wraps) made->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return made;
}

void setShown(InkLabel* label, const std::optional<std::string>& text) {
    // Without a text the label is hidden and keeps its old words, which are replaced before it is
    // next shown.
    label->setVisible(text.has_value());
    if (text && label->text() != qText(*text)) label->setText(qText(*text));
}

} // namespace

// --- A row -------------------------------------------------------------------------------------------

struct HistoryRowView::Parts {
    // These are borrowed pointers: each widget belongs to its Qt parent inside the row view, so
    // nothing here is deleted by hand. They are null only until the constructor has filled them.
    InkLabel* text = nullptr;
    QWidget* durability = nullptr;
    HistoryButton* durabilityCaption = nullptr;
    InkLabel* durabilityError = nullptr;
    QWidget* editor = nullptr;
    DraftEditor* draft = nullptr;
    HistoryButton* save = nullptr;
    QWidget* learned = nullptr;
    InkLabel* learnedText = nullptr;
    InkLabel* was = nullptr;
    QWidget* original = nullptr;
    InkLabel* originalText = nullptr;
    HistoryButton* play = nullptr;
    InkLabel* time = nullptr;
    InkLabel* destination = nullptr;
    InkLabel* origin = nullptr;
    HistoryButton* kind = nullptr;
    InkLabel* clipNote = nullptr;
    InkLabel* length = nullptr;
    HistoryButton *retry = nullptr, *toggle = nullptr, *processAgain = nullptr, *edit = nullptr, *copy = nullptr,
                  *remove = nullptr;
    QWidget* controls = nullptr;
    InkLabel* elapsed = nullptr;
    PositionSlider* slider = nullptr;
    InkLabel* total = nullptr;
    // The learned note and the "Was:" line fade in and out, ease-in-out over 0.2 s.
    std::optional<FadingVisibility> learnedFade, wasFade;
};

HistoryRowView::HistoryRowView(const Appearance& appearance, QWidget* parent)
    : QWidget(parent), appearance_(appearance), parts_(std::make_unique<Parts>()) {
    auto& p = *parts_;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(6);

    p.text = label(appearance, DS::ink100, DS::Font::body, this, true);
    p.text->setObjectName(QStringLiteral("rowText"));
    column->addWidget(p.text);

    p.durability = new QWidget(this);
    auto* durability = new QVBoxLayout(p.durability);
    durability->setContentsMargins(0, 0, 0, 0);
    durability->setSpacing(4);
    p.durabilityCaption = new HistoryButton(DS::ink100, DS::Font::callout, appearance, p.durability);
    // A HistoryButton is used here just for its symbol beside text. With mouse events passing
    // through, it can neither be pressed nor show the pointing hand.
    p.durabilityCaption->setAttribute(Qt::WA_TransparentForMouseEvents);
    durability->addWidget(p.durabilityCaption, 0, Qt::AlignLeft);
    p.durabilityError = label(appearance, DS::ink45, DS::Font::caption, p.durability, true);
    // Room for two lines and 2 px to spare: with a line spacing of 14 px the limit is 30 px. A
    // longer error is cut off there and does not stretch the row.
    p.durabilityError->setMaximumHeight(2 * p.durabilityError->fontMetrics().lineSpacing() + 2);
    durability->addWidget(p.durabilityError);
    column->addWidget(p.durability);

    p.editor = new QWidget(this);
    auto* editor = new QVBoxLayout(p.editor);
    editor->setContentsMargins(0, 0, 0, 0);
    p.draft = new DraftEditor(appearance, p.editor);
    p.draft->setObjectName(QStringLiteral("draft"));
    editor->addWidget(p.draft);
    auto* editorButtons = new QHBoxLayout;
    editorButtons->setSpacing(10);
    editorButtons->addStretch(1);
    auto* cancel = new HistoryButton(DS::ink70, DS::Font::callout, appearance, p.editor);
    cancel->set("", "Cancel");
    cancel->setObjectName(QStringLiteral("cancelEdit"));
    p.save = new HistoryButton(DS::ink100, DS::Font::section, appearance, p.editor);
    p.save->set("", "Save");
    p.save->setObjectName(QStringLiteral("saveEdit"));
    editorButtons->addWidget(cancel);
    editorButtons->addWidget(p.save);
    editor->addLayout(editorButtons);
    column->addWidget(p.editor);

    p.learned = new QWidget(this);
    auto* learned = new QHBoxLayout(p.learned);
    learned->setContentsMargins(0, 0, 0, 0);
    learned->setSpacing(4);
    learned->addWidget(new SymbolIcon(Symbol::sparkles, 11, DS::ink45, appearance, p.learned));
    p.learnedText = label(appearance, DS::ink45, DS::Font::caption, p.learned);
    learned->addWidget(p.learnedText, 1);
    column->addWidget(p.learned);

    p.was = label(appearance, DS::ink45, DS::Font::caption, this, true);
    p.was->setObjectName(QStringLiteral("was"));
    column->addWidget(p.was);
    constexpr Animation notesFade{Animation::Kind::easeInOut, 0.2};
    p.learnedFade.emplace(*p.learned, notesFade);
    p.wasFade.emplace(*p.was, notesFade);

    p.original = new QuoteBar(appearance, this);
    auto* original = new QVBoxLayout(p.original);
    original->setContentsMargins(10, 0, 0, 0);
    p.originalText = label(appearance, DS::ink45, DS::Font::callout, p.original, true);
    p.originalText->setObjectName(QStringLiteral("original"));
    original->addWidget(p.originalText);
    column->addWidget(p.original);

    auto* facts = new QHBoxLayout;
    facts->setSpacing(12);
    auto button = [&](const char* name, InkTone tone = DS::ink45) {
        auto* made = new HistoryButton(tone, DS::Font::caption, appearance, this);
        made->setObjectName(QString::fromLatin1(name));
        return made;
    };
    p.play = button("play", DS::ink70);
    facts->addWidget(p.play);
    p.time = label(appearance, DS::ink45, DS::Font::caption, this);
    p.destination = label(appearance, DS::ink45, DS::Font::caption, this);
    p.origin = label(appearance, DS::ink45, DS::Font::caption, this);
    facts->addWidget(p.time);
    facts->addWidget(p.destination);
    facts->addWidget(p.origin);
    p.kind = button("kind");
    // Like the durability caption, this shows a symbol with a word and takes no clicks.
    p.kind->setAttribute(Qt::WA_TransparentForMouseEvents);
    facts->addWidget(p.kind);
    p.clipNote = label(appearance, DS::ink45, DS::Font::caption, this);
    p.length = label(appearance, DS::ink45, DS::Font::caption, this);
    p.length->setObjectName(QStringLiteral("length"));
    facts->addWidget(p.clipNote);
    facts->addWidget(p.length);
    // The stretch separates the facts about the take on the left from the acts on the right.
    // Hidden widgets take no room in the layout, so each side closes up when some of its items are
    // absent.
    facts->addStretch(1);
    p.retry = button("retry", DS::ink70);
    p.toggle = button("toggleOriginal", DS::ink70);
    p.processAgain = button("processAgain", DS::ink70);
    p.edit = button("edit", DS::ink70);
    p.copy = button("copy", DS::ink100);
    p.remove = button("delete", DS::ink70);
    for (auto* each : {p.retry, p.toggle, p.processAgain, p.edit, p.copy, p.remove}) facts->addWidget(each);
    column->addLayout(facts);

    p.controls = new QWidget(this);
    auto* controls = new QHBoxLayout(p.controls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    p.elapsed = label(appearance, DS::ink45, DS::Font::caption, p.controls);
    p.elapsed->setObjectName(QStringLiteral("elapsed"));
    // Both time labels have a fixed width, so the slider between them keeps its place and length
    // while the digits change.
    p.elapsed->setFixedWidth(34);
    p.slider = new PositionSlider(appearance, p.controls);
    p.total = label(appearance, DS::ink45, DS::Font::caption, p.controls);
    p.total->setObjectName(QStringLiteral("total"));
    p.total->setFixedWidth(34);
    p.total->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    controls->addWidget(p.elapsed);
    controls->addWidget(p.slider, 1);
    controls->addWidget(p.total);
    column->addWidget(p.controls);

    // The acts reach the row shown at the time.
    auto act = [this](void (HistoryRow::*what)()) {
        // The view is reused for other rows, so the lambda keeps the view and the method, and
        // reads `row_` at the click. `row_` is null until the first display(), when a click does
        // nothing.
        return [this, what] {
            if (row_) (row_->*what)();
        };
    };
    connect(p.play, &QAbstractButton::clicked, this, act(&HistoryRow::play));
    connect(p.retry, &QAbstractButton::clicked, this, act(&HistoryRow::retry));
    connect(p.toggle, &QAbstractButton::clicked, this, act(&HistoryRow::toggleOriginal));
    connect(p.processAgain, &QAbstractButton::clicked, this, act(&HistoryRow::runReprocess));
    connect(p.edit, &QAbstractButton::clicked, this, act(&HistoryRow::beginEdit));
    connect(p.copy, &QAbstractButton::clicked, this, act(&HistoryRow::copy));
    connect(p.remove, &QAbstractButton::clicked, this, act(&HistoryRow::remove));
    connect(cancel, &QAbstractButton::clicked, this, act(&HistoryRow::cancelEdit));
    connect(p.save, &QAbstractButton::clicked, this, act(&HistoryRow::saveEdit));
    p.draft->save = [this] {
        // The shortcut does not go through the Save button, so the button's state has to be asked
        // here; otherwise a blank draft could be saved from the keyboard.
        if (row_ && parts_->save->isEnabled()) row_->saveEdit();
    };
    connect(p.draft, &QPlainTextEdit::textChanged, this, [this] {
        if (!row_) return;
        // Each change of the text goes to the row at once, so the draft is kept there and survives
        // this view being given to another row. It also runs when display() fills the editor, not
        // only on typing.
        row_->setDraft(parts_->draft->toPlainText().toStdString());
        // Save follows the typing directly, without waiting for the next display(). A draft of
        // nothing but white space counts as empty.
        parts_->save->setEnabled(!parts_->draft->toPlainText().trimmed().isEmpty());
    });
    p.slider->editing = [this](bool editing) {
        if (row_) row_->scrub(editing);
    };
    p.slider->moved = [this](double seconds) {
        if (row_) row_->scrubTo(seconds);
    };
}

// Defined here because Parts is complete only in this file, and the unique_ptr needs the full type
// to delete it. Parts, with its two fades, goes before QWidget's destructor deletes the child
// widgets.
HistoryRowView::~HistoryRowView() = default;

void HistoryRowView::paintEvent(QPaintEvent*) {
    // A one pixel divider on the row's bottom edge, inset to match the column's margins: in a 600
    // px wide row it runs from 16 to 584.
    QPainter(this).fillRect(QRect(16, height() - 1, width() - 32, 1), qColor(DS::ink08, appearance_.colorScheme()));
}

// Brings the view to the given look and ties it to `row`, which may differ from the row shown
// before. The row is kept as a plain pointer for later clicks and edits, so it must stay alive as
// long as this view can reach it.
void HistoryRowView::display(const HistoryRowLook& look, HistoryRow& row) {
    auto& p = *parts_;
    const bool sameRow = row_ == &row;
    // Set before the editor is filled below: setPlainText() fires textChanged, which writes into
    // `row_`. With the old pointer still in place, this row's draft would be written into the row
    // shown before.
    row_ = &row;
    id_ = row.inputs().item.id;

    p.text->setVisible(look.body == HistoryRowBody::text);
    if (look.body == HistoryRowBody::text && p.text->text() != qText(look.text)) p.text->setText(qText(look.text));
    p.durability->setVisible(look.body == HistoryRowBody::durability);
    p.durabilityCaption->set(look.durabilitySymbol, look.durabilityCaption);
    setShown(p.durabilityError, look.durabilityError);
    const bool editing = look.body == HistoryRowBody::editor;
    // The editor takes the draft when it opens; while it is open the user's typing is the draft.
    if (editing && (!p.editor->isVisible() || !sameRow) && p.draft->toPlainText().toStdString() != row.state().draft)
        p.draft->setPlainText(qText(row.state().draft));
    // Shown only after the test above, which reads the editor's visibility to tell an edit that is
    // just opening from one already open.
    p.editor->setVisible(editing);
    // Comes after the draft is filled, so the look has the last word over what the textChanged
    // handler set.
    p.save->setEnabled(look.saveEnabled);

    // A row's own change fades its notes; a view that now shows another row shows them at once.
    p.learnedFade->setVisible(look.learnedNote.has_value(), sameRow);
    // When the note goes away its words are left in place, so the label still has something to
    // show while it fades out. The same holds for the "Was:" line.
    if (look.learnedNote) p.learnedText->setText(qText(*look.learnedNote));
    p.wasFade->setVisible(look.was.has_value(), sameRow);
    if (look.was && p.was->text() != qText("Was: " + *look.was)) p.was->setText(qText("Was: " + *look.was));
    p.original->setVisible(look.original.has_value());
    if (look.original) p.originalText->setText(qText(*look.original));

    p.play->display(look.play);
    p.time->setText(qText(look.time));
    setShown(p.destination, look.destination);
    setShown(p.origin, look.origin);
    p.kind->set(look.kindSymbol, look.kind);
    setShown(p.clipNote, look.clipNote);
    setShown(p.length, look.length);
    p.retry->display(look.retry);
    p.toggle->display(look.toggleOriginal);
    p.processAgain->display(look.processAgain);
    p.edit->display(look.edit);
    p.copy->display(look.copy);
    p.remove->display(look.remove);

    p.controls->setVisible(look.showsControls);
    if (look.showsControls) {
        p.elapsed->setText(qText(look.elapsed));
        p.total->setText(qText(look.total));
        // The slider ignores these values during a drag, while the two time labels still take
        // theirs.
        p.slider->set(look.sliderValue, look.sliderMaximum);
    }
}

// --- The list ----------------------------------------------------------------------------------------

HistoryListView::HistoryListView(const Appearance& appearance, QWidget* parent)
    : QAbstractScrollArea(parent), appearance_(appearance) {
    setObjectName(QStringLiteral("historyList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the list nor its viewport paints a background, so the page's own fill shows between
    // and behind the rows.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    useInkScrollBars(*this, appearance_);
    verticalScrollBar()->setSingleStep(24);
}

// The source is borrowed and must outlive its use here; null empties the list and hides its row
// views. Passing the same source again is not a wasted call, since the relayout redraws the rows
// in sight with their present looks.
void HistoryListView::setSource(HistoryRowSource* source) {
    source_ = source;
    relayout();
}

void HistoryListView::refreshRows() { relayout(); }

HistoryRowView* HistoryListView::rowView(const Uuid& id) const {
    // Hidden views in the pool keep the id of the last row they showed, so visibility is tested
    // too. A row that is scrolled out of sight has no view, and the result is null.
    for (auto* view : pool_)
        if (view->isVisible() && view->shownID() == id) return view;
    return nullptr;
}

int HistoryListView::heightOf(std::size_t index) const {
    // A row not yet drawn at this width counts with the estimate. The caller must have a source
    // and an index below its row count; relayout() has both, since its count is zero without a
    // source.
    const auto found = measured_.find(source_->rowID(index));
    return found == measured_.end() ? estimatedRowHeight : found->second;
}

void HistoryListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

// The distances are not needed: relayout() places the rows from the scroll bar's value.
void HistoryListView::scrollContentsBy(int, int) { relayout(); }

bool HistoryListView::viewportEvent(QEvent* event) {
    // The viewport has no layout of its own, so when a row's size hint changes, as when its editor
    // opens, Qt posts this request to the viewport. The rows below then have to move.
    if (event->type() == QEvent::LayoutRequest) relayout();
    return QAbstractScrollArea::viewportEvent(event);
}

// Places the rows in sight and updates the scroll range, keeping views only for what can be seen.
// It goes down the list once: over the rows above by known height, through the visible ones, then
// over the rest for the total. `laying_` turns away calls that its own changes set off, such as a
// scroll from setRange().
void HistoryListView::relayout() {
    if (laying_) return;
    laying_ = true;
    const int width = viewport()->width();
    // Text wraps to the width, so heights measured at another width no longer hold. They are
    // dropped, and rows count with the estimate until they are drawn again.
    if (width != measuredWidth_) {
        measured_.clear();
        measuredWidth_ = width;
    }
    const std::size_t count = source_ ? source_->rowCount() : 0;
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();

    // The rows in sight, measured as they are drawn; every row above counts with its known height.
    std::vector<HistoryRowView*> free;
    std::map<Uuid, HistoryRowView*> byID;
    // The visible views are indexed by the row they show, so that a row staying in sight can keep
    // its view; the others are free for any row.
    for (auto* view : pool_) {
        if (view->isVisible()) byID.emplace(view->shownID(), view);
        else free.push_back(view);
    }
    std::vector<HistoryRowView*> used;
    int offset = 0;
    std::size_t index = 0;
    // Skips the rows that end at or above the top edge. With three rows of 100 px and a scroll
    // value of 150, the first is skipped (100 <= 150) and the second is not (200 > 150), so
    // drawing starts at index 1 with offset 100, and that row is placed at 100 - 150 = -50.
    for (; index < count && offset + heightOf(index) <= top; ++index) offset += heightOf(index);
    std::vector<std::pair<std::size_t, int>> shown; // index and offset
    for (; index < count && offset < bottom; ++index) {
        const auto id = source_->rowID(index);
        HistoryRowView* view = nullptr;
        // Keeping the same view for the same row matters beyond speed: a running fade, a text
        // selection, the cursor in an open editor and a slider drag all live in the view.
        if (const auto found = byID.find(id); found != byID.end()) {
            view = found->second;
            byID.erase(found);
        } else if (!free.empty()) {
            view = free.back();
            free.pop_back();
        } else {
            view = new HistoryRowView(appearance_, viewport());
            pool_.push_back(view);
        }
        // The view must be filled before it is measured, since its height depends on the wrapped
        // text and on which parts are shown.
        view->display(source_->rowLook(index), source_->row(index));
        const int height = view->hasHeightForWidth() ? view->heightForWidth(width) : view->sizeHint().height();
        // The measured height replaces the estimate, and `offset` grows by it, so the next row
        // starts exactly where this one ends.
        measured_[id] = height;
        view->setGeometry(0, offset - top, width, height);
        view->show();
        used.push_back(view);
        offset += height;
    }
    // What is left in the map belongs to rows that have gone out of sight or out of the list.
    // Hidden now, these views are free for other rows on the next pass.
    for (auto& [id, view] : byID) view->hide();
    // A view inside a hidden list reports itself as not visible and so lands among the free ones
    // without having been hidden itself. The explicit call keeps it from reappearing with an old
    // row when the list is shown again.
    for (auto* view : free) view->hide();
    // The rows below are only added up, many perhaps by estimate, so the total can change as
    // scrolling brings them into sight and they are measured.
    for (; index < count; ++index) offset += heightOf(index);
    verticalScrollBar()->setPageStep(viewport()->height());
    // The range is what does not fit: 2000 px of rows in a 600 px viewport scroll from 0 to 1400.
    // A list shorter than the viewport gets 0 and cannot scroll.
    verticalScrollBar()->setRange(0, std::max(0, offset - viewport()->height()));
    // Cleared before the check below, or the second pass would return at once.
    laying_ = false;
    // A shorter list moved the scroll position: the rows in sight are others.
    if (verticalScrollBar()->value() != top) relayout();
}

// --- The page ----------------------------------------------------------------------------------------

HistoryPageView::HistoryPageView(const Appearance& appearance, Acts acts, QWidget* parent)
    : QWidget(parent), appearance_(appearance), acts_(std::move(acts)) {
    setObjectName(QStringLiteral("page.history"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    toolbar_ = new QWidget(this);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    auto* bar = new QHBoxLayout(toolbar_);
    bar->setContentsMargins(16, 8, 16, 8);
    bar->setSpacing(8);
    bar->addWidget(new SymbolIcon(Symbol::magnifyingglass, 13, DS::ink45, appearance, toolbar_));
    search_ = new InkField({DS::ink100, DS::ink45, {RGBA{0, 0, 0, 0}, RGBA{0, 0, 0, 0}}}, appearance, toolbar_);
    search_->setObjectName(QStringLiteral("search"));
    search_->setFrame(false);
    search_->setFont(qFont(DS::Font::callout));
    search_->setPlaceholderText(QString::fromUtf8(HistoryPageModel::searchPlaceholder));
    bar->addWidget(search_, 1);
    clearSearch_ = new HistoryButton(DS::ink45, DS::Font::caption, appearance, toolbar_);
    clearSearch_->setObjectName(QStringLiteral("clearSearch"));
    clearSearch_->set("xmark.circle.fill", "");
    bar->addWidget(clearSearch_);
    bar->addSpacing(12);
    refresh_ = new HistoryButton(DS::ink70, DS::Font::caption, appearance, toolbar_);
    refresh_->setObjectName(QStringLiteral("refresh"));
    refresh_->setToolTip(QString::fromUtf8(HistoryPageModel::refreshHelp));
    refresh_->setAccessibleName(QString::fromUtf8(HistoryPageModel::refreshLabel));
    bar->addWidget(refresh_);
    auto* clearAll = new HistoryButton(DS::ink70, DS::Font::callout, appearance, toolbar_);
    clearAll->setObjectName(QStringLiteral("clearAll"));
    clearAll->set("", HistoryPageModel::clearAllTitle);
    bar->addWidget(clearAll);
    column->addWidget(toolbar_);
    divider_ = new InkDivider(appearance, this);
    column->addWidget(divider_);

    question_ = new QWidget(this);
    question_->setObjectName(QStringLiteral("clearAllQuestion"));
    auto* ask = new QHBoxLayout(question_);
    ask->setContentsMargins(16, 10, 16, 10);
    ask->setSpacing(12);
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    auto* title = label(appearance, DS::ink100, DS::Font::callout, question_);
    title->setText(QString::fromUtf8(HistoryPageModel::clearAllQuestion));
    auto* detail = label(appearance, DS::ink45, DS::Font::caption, question_);
    detail->setText(QString::fromUtf8(HistoryPageModel::clearAllDetail));
    words->addWidget(title);
    words->addWidget(detail);
    ask->addLayout(words, 1);
    auto* cancel = new HistoryButton(DS::ink70, DS::Font::callout, appearance, question_);
    cancel->setObjectName(QStringLiteral("cancelClearAll"));
    cancel->set("", HistoryPageModel::clearAllCancel);
    auto* confirm = new HistoryButton(DS::ink100, DS::Font::section, appearance, question_);
    confirm->setObjectName(QStringLiteral("confirmClearAll"));
    confirm->set("trash", HistoryPageModel::clearAllConfirm);
    ask->addWidget(cancel);
    ask->addWidget(confirm);
    column->addWidget(question_);

    empty_ = new QWidget(this);
    empty_->setObjectName(QStringLiteral("empty"));
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(new SymbolIcon(Symbol::clock, 34, DS::ink45, appearance, empty_), 0, Qt::AlignHCenter);
    auto* emptyTitle = label(appearance, DS::ink70, DS::Font::title, empty_);
    emptyTitle->setText(QString::fromUtf8(HistoryPageModel::emptyTitle));
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyTitle);
    emptyColumn->addStretch(1);
    // The empty view, the no-results view and the list all have the same stretch. display() shows
    // one of them at a time, and that one gets the whole space under the toolbar.
    column->addWidget(empty_, 1);

    noResults_ = new QWidget(this);
    noResults_->setObjectName(QStringLiteral("noResults"));
    auto* noneColumn = new QVBoxLayout(noResults_);
    noneColumn->addStretch(1);
    noneColumn->addWidget(new SymbolIcon(Symbol::magnifyingglass, 34, DS::ink45, appearance, noResults_), 0,
                          Qt::AlignHCenter);
    noResultsText_ = label(appearance, DS::ink70, DS::Font::title, noResults_);
    noResultsText_->setObjectName(QStringLiteral("noResultsText"));
    noResultsText_->setAlignment(Qt::AlignCenter);
    noneColumn->addWidget(noResultsText_);
    auto* hint = label(appearance, DS::ink45, DS::Font::callout, noResults_);
    hint->setText(QStringLiteral("Check the spelling or try a new search."));
    hint->setAlignment(Qt::AlignCenter);
    noneColumn->addWidget(hint);
    noneColumn->addStretch(1);
    column->addWidget(noResults_, 1);

    list_ = new HistoryListView(appearance, this);
    column->addWidget(list_, 1);

    // textEdited fires for the user's typing but not for setText() or clear(), so display() can
    // write the model's search into the field without it coming back as a new search.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (acts_.searchChanged) acts_.searchChanged(text.toStdString());
    });
    connect(clearSearch_, &QAbstractButton::clicked, this, [this] {
        search_->clear();
        // clear() does not fire textEdited, so the empty search is reported by hand.
        if (acts_.searchChanged) acts_.searchChanged("");
    });
    auto call = [](const std::function<void()>& act) {
        // The lambda refers to the function inside `acts_` and does not copy it. `acts_` must
        // therefore stay in place as long as the buttons do, which holds because both belong to
        // this view. An act that was not given is skipped at the click.
        return [&act] {
            if (act) act();
        };
    };
    connect(refresh_, &QAbstractButton::clicked, this, call(acts_.refresh));
    connect(clearAll, &QAbstractButton::clicked, this, call(acts_.askClearAll));
    connect(cancel, &QAbstractButton::clicked, this, call(acts_.cancelClearAll));
    connect(confirm, &QAbstractButton::clicked, this, call(acts_.confirmClearAll));
}

void HistoryPageView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), qColor(windowBackground(appearance_.colorScheme())));
}

// Copies the model into the widgets. `historyCount` counts the store's takes and the source's row
// count those the search lets through: 12 and 0 give the no-results view with the toolbar kept, so
// the search can be changed; 0 and 0 give the empty view without it.
void HistoryPageView::display(const HistoryPageModel& model, std::size_t historyCount, HistoryRowSource& source) {
    const auto content = HistoryPageModel::content(historyCount, source.rowCount());
    toolbar_->setVisible(content != HistoryContent::empty);
    divider_->setVisible(content != HistoryContent::empty);
    // Written only when it differs, because setText() moves the cursor to the end and would
    // disturb typing in the middle of the field.
    if (search_->text().toStdString() != model.search) search_->setText(qText(model.search));
    clearSearch_->setVisible(model.showsClearSearch());
    refresh_->setVisible(model.canRefresh);
    // The button is disabled during a refresh and shows the spinner in place of the arrow; both
    // come from the same flag and end together.
    refresh_->setEnabled(!model.isRefreshing);
    refresh_->set("arrow.clockwise", "", model.isRefreshing);
    // With no takes left there is nothing to clear, so the question stays hidden even if the model
    // still has it up.
    question_->setVisible(model.confirmingClear && content != HistoryContent::empty);
    empty_->setVisible(content == HistoryContent::empty);
    noResults_->setVisible(content == HistoryContent::noResults);
    if (content == HistoryContent::noResults) noResultsText_->setText(qText(model.noResultsText()));
    list_->setVisible(content == HistoryContent::list);
    // Without a list to show, the source is taken away, so the list does not hold on to a pointer
    // it has no use for. When it is shown, this call also redraws the rows in sight.
    list_->setSource(content == HistoryContent::list ? &source : nullptr);
}

// Redraws the rows from the source given last, without touching the toolbar or the choice of
// content. A change in the number of takes or matches needs display().
void HistoryPageView::refreshRows() { list_->refreshRows(); }

} // namespace scrivet
