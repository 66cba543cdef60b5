/*
 * Fills the vocabulary page, a scrolling column of blocks built from the section that setSection
 * receives. rebuild compares that section with drawn_, the snapshot of the last draw, keeps the
 * blocks whose inputs are equal and makes the others anew, fading some of what comes and goes.
 * Clicks that change flags, words or suggestions go to acts_ and show once setSection is called
 * again, while option picks and revealed answers live on the page and call rebuild directly.
 * Costly cards start as blanks listed in waiting_, which posted events turn into cards: first
 * those in sight, then the rest in small batches.
 */
#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularyPageView.hpp"

#include "ScrivetMac/Widgets/InkScrollBar.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/DesignSystem/DSSymbols.hpp"
#include "ScrivetMac/DesignSystem/MotionValue.hpp"
#include "ScrivetMac/Widgets/HairlineButton.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <QtCore/QCoreApplication>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace scrivet {

namespace {

QFont weighted(const FontToken& token, QFont::Weight weight) {
    QFont font = qFont(token);
    font.setWeight(weight);
    return font;
}

InkLabel* text(const Appearance& appearance, const std::string& value, const QFont& font, InkTone tone, QWidget* parent,
               bool wrap = false, const char* name = nullptr) {
    auto* label = new InkLabel(appearance, tone, font, parent);
    label->setText(qText(value));
    label->setWordWrap(wrap);
    // The name is read as Latin-1, so it has to stay plain ASCII. Without one the label keeps an
    // empty object name.
    if (name) label->setObjectName(QString::fromLatin1(name));
    return label;
}

// The design system's small label: upper-cased, the label font, spaced out.
InkLabel* smallLabel(const Appearance& appearance, std::string_view value, QWidget* parent, const char* name = nullptr) {
    auto* label = new InkLabel(appearance, DS::ink45, labelStyleFont(), parent);
    label->setText(labelStyleText(value));
    if (name) label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Installs the layout on the widget itself, and a QWidget accepts one layout, so call this at most
// once per widget. The margin is the same on the four sides; phraseCell overrides it afterwards.
QVBoxLayout* column(QWidget* on, int spacing, int margin = 0) {
    auto* layout = new QVBoxLayout(on);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    return layout;
}

// The layout has no owner yet. The caller has to pass it to setLayout or addLayout, which takes it
// over; a row left out of both would leak.
QHBoxLayout* row(int spacing) {
    auto* layout = new QHBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A rounded plate: the cards' (radius 16, ink05 outlined in ink10 inside its edge), the insets'
// (radius 10, ink05) and the phrase cells' (radius 10, ink05 outlined in ink08).
class Plate final : public QWidget {
public:
    Plate(double radius, std::optional<InkTone> stroke, const Appearance& appearance, QWidget* parent)
        : QWidget(parent), radius_(radius), stroke_(stroke), appearance_(appearance) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The scheme is read at each paint and no colour is stored, so a change of appearance
        // needs a repaint and no new widget.
        const auto scheme = appearance_.colorScheme();
        const auto shape = roundedRectPath(QRectF(rect()), radius_);
        painter.fillPath(shape, qColor(DS::ink05, scheme));
        if (stroke_) strokeInside(painter, shape, qColor(*stroke_, scheme), 1);
    }

private:
    double radius_;
    std::optional<InkTone> stroke_;
    // Held by reference, here and in the other widgets: the Appearance has to outlive the widget.
    const Appearance& appearance_;
};

Plate* card(const Appearance& appearance, QWidget* parent, const char* name) {
    auto* plate = new Plate(16, DS::ink10, appearance, parent);
    plate->setObjectName(QString::fromLatin1(name));
    return plate;
}

// A thin rule in a tone: horizontal (a divider) or vertical (the progress header's).
class Rule final : public QWidget {
public:
    Rule(InkTone tone, Qt::Orientation orientation, const Appearance& appearance, QWidget* parent)
        : QWidget(parent), tone_(tone), appearance_(appearance) {
        // A horizontal rule pins its height and leaves the width to the layout; a vertical one is
        // pinned both ways, 1 by 28, and does not stretch with its row.
        if (orientation == Qt::Horizontal) setFixedHeight(1);
        else setFixedSize(1, 28);
    }

protected:
    // The temporary painter lives to the end of this one statement, so painting has ended before
    // the event returns.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), qColor(tone_, appearance_.colorScheme())); }

private:
    InkTone tone_;
    const Appearance& appearance_;
};

// A capsule with a short text: the count pill (ink100 under the inverse ink) or a register badge.
class Capsule final : public QWidget {
public:
    Capsule(const QString& value, QFont font, InkTone fill, InkTone ink, QSize padding, const Appearance& appearance, QWidget* parent)
        : QWidget(parent), value_(value), fill_(fill), ink_(ink), padding_(padding), appearance_(appearance) {
        setFont(font);
        // Keeps the layout from stretching the capsule past its size hint. The guide's step badges
        // replace that size with setFixedSize.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // The padding counts on both sides: a text of 10 by 14 with a padding of 7 by 2 asks for 24 by
    // 18.
    QSize sizeHint() const override {
        const auto size = fontMetrics().size(Qt::TextSingleLine, value_);
        return {size.width() + 2 * padding_.width(), size.height() + 2 * padding_.height()};
    }
    QString value() const { return value_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto scheme = appearance_.colorScheme();
        painter.fillPath(capsulePath(QRectF(rect())), qColor(fill_, scheme));
        painter.setPen(qColor(ink_, scheme));
        painter.drawText(rect(), Qt::AlignCenter, value_);
    }

private:
    QString value_;
    InkTone fill_;
    InkTone ink_;
    QSize padding_;
    const Appearance& appearance_;
};

// Disclosure paints a pill of its own with the same room, 14 added to the width and 4 to the
// height. Change the two together, or the heading of "Your words" stops matching the collapsible
// ones.
Capsule* countPill(const Appearance& appearance, std::int64_t count, QWidget* parent) {
    auto* pill = new Capsule(QString::number(count), weighted(DS::Font::caption, QFont::Bold), DS::ink100, DS::inkInverse,
                             {7, 2}, appearance, parent);
    pill->setObjectName(QStringLiteral("countPill"));
    return pill;
}

// A sentence with its emphasised runs (semibold, ink100) over the callout font in ink70; a struck run
// has its line in the label colour at 40 %. Wraps and grows in height.
class EmphasisText final : public QWidget {
public:
    EmphasisText(EmphasizedText value, const Appearance& appearance, QWidget* parent)
        : QWidget(parent), value_(std::move(value)), appearance_(appearance) {
        setFont(qFont(DS::Font::callout));
        // The flag in the policy and the hasHeightForWidth override both tell the surrounding
        // layout that the height follows the width. Without them a wrapped sentence would be given
        // the height it needs at 200 wide, whatever its real width.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    const EmphasizedText& value() const { return value_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // Measures with a throwaway layout through the same lay() that paints, so both break lines
        // alike. The colours are left out, as they don't affect the height. The result is rounded
        // up: a height of 35.2 becomes 36, which keeps the last line from being cut.
        return measured_.at(width, [this](int w) {
            QTextLayout layout;
            return int(std::ceil(lay(layout, w)));
        });
    }
    QSize sizeHint() const override { return {200, heightForWidth(200)}; }
    // Asks for the height at the present width, so that the layout does not squeeze the sentence
    // below what its lines need now. A widget with no width yet answers for 200, as sizeHint does.
    QSize minimumSizeHint() const override { return {40, heightForWidth(width() > 0 ? width() : 200)}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto scheme = appearance_.colorScheme();
        QTextLayout layout;
        // Laid out again at each paint, since no layout is kept between events. Here the colours
        // matter: the base ink for the sentence, the strong ink for its runs.
        lay(layout, width(), qColor(DS::ink70, scheme), qColor(DS::ink100, scheme));
        layout.draw(&painter, {0, 0});
        if (!value_.strikethrough) return;
        auto line = qColor(DS::ink, scheme);
        line.setAlphaF(0.4f);
        // The semibold callout font, the weight lay() gives the runs, so that the line sits at the
        // height of the struck words.
        const QFontMetricsF metrics(weighted(DS::Font::callout, QFont::DemiBold));
        for (const auto& [from, to] : ranges()) {
            for (int i = 0; i < layout.lineCount(); ++i) {
                const auto textLine = layout.lineAt(i);
                // A run may cross line breaks, so it is cut to what lies on this line. A run from
                // 10 to 25 over lines holding 0 to 18 and 18 to 40 gives 10 to 18 on the first and
                // 18 to 25 on the second; a line it does not touch is skipped.
                const int begin = std::max(from, textLine.textStart());
                const int end = std::min(to, textLine.textStart() + textLine.textLength());
                if (begin >= end) continue;
                // The line's top plus its ascent is the baseline, and strikeOutPos counts upwards
                // from there. With a top of 20, an ascent of 12 and a position of 4, the rule is
                // drawn at 28.
                const double y = textLine.y() + textLine.ascent() - metrics.strikeOutPos();
                painter.fillRect(QRectF(QPointF(textLine.cursorToX(begin), y), QPointF(textLine.cursorToX(end), y + 1)), line);
            }
        }
    }

private:
    // The runs as positions in the Qt text.
    std::vector<std::pair<int, int>> ranges() const {
        std::vector<std::pair<int, int>> out;
        for (const auto& run : value_.runs) {
            // The runs count bytes of the stored text while Qt counts UTF-16 units, so the text
            // before the run and the run itself are converted and measured. In "é sharp" the word
            // covers bytes 3 to 8 but Qt positions 2 to 7. A run has to begin within the text, as
            // substr throws std::out_of_range past its end, and its ends have to fall between
            // characters.
            const int from = int(qText(std::string_view(value_.text).substr(0, run.begin)).size());
            out.emplace_back(from, from + int(qText(std::string_view(value_.text).substr(run.begin, run.end - run.begin)).size()));
        }
        return out;
    }
    // Lays the text out at `width`; answers its height.
    double lay(QTextLayout& layout, int width, QColor base = {}, QColor strong = {}) const {
        layout.setText(qText(value_.text));
        layout.setFont(font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        QList<QTextLayout::FormatRange> formats;
        // The base format covers the whole text and goes in first. The runs' formats are appended
        // over the same characters, so their weight and colour apply on top of it.
        QTextLayout::FormatRange all;
        all.start = 0;
        all.length = int(layout.text().size());
        all.format.setForeground(base);
        formats.append(all);
        for (const auto& [from, to] : ranges()) {
            QTextLayout::FormatRange emphasis;
            emphasis.start = from;
            emphasis.length = to - from;
            emphasis.format.setFontWeight(QFont::DemiBold);
            emphasis.format.setForeground(strong);
            formats.append(emphasis);
        }
        layout.setFormats(formats);
        double height = 0;
        layout.beginLayout();
        // createLine answers an invalid line once the text is used up, which ends the loop. The
        // width has to be set before the height is read, because it decides which words the line
        // holds.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // A widget not yet laid out may be 0 wide; the text is then broken as if at width 1,
            // which keeps the line width positive.
            line.setLineWidth(std::max(1, width));
            line.setPosition({0, height});
            height += line.height();
        }
        layout.endLayout();
        return height;
    }

    EmphasizedText value_;
    const Appearance& appearance_;
    // Mutable because heightForWidth is const and works through it.
    mutable MeasuredHeights measured_;
};

// A button drawn by its children (the progress header's row, a label's hit area); it draws only the
// ring that shows it holds the keyboard's focus, once the user moved the focus by keyboard.
class PlainButton final : public QAbstractButton {
public:
    PlainButton(const Appearance& appearance, QWidget* parent) : QAbstractButton(parent), appearance_(appearance) {}

protected:
    void paintEvent(QPaintEvent*) override {
        // WA_KeyboardFocusChange is set on the window, not on the button, hence the look at
        // window(). A click that gives the button focus draws no ring by itself.
        if (!hasFocus() || !window()->testAttribute(Qt::WA_KeyboardFocusChange)) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(qColor(DS::ink45, appearance_.colorScheme()), 1));
        painter.setBrush(Qt::NoBrush);
        // The half-point inset keeps the 1-wide stroke inside the widget: on a button 100 wide the
        // path runs from 0.5 to 99.5, so the stroke covers 0 to 100 and nothing is clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }

private:
    const Appearance& appearance_;
};

// A button showing one symbol: the guide's close cross, a word's remove cross on its circle.
class SymbolButton final : public QAbstractButton {
public:
    SymbolButton(Symbol symbol, double size, InkTone tone, std::optional<InkTone> disc, int side, const Appearance& appearance,
                 QWidget* parent)
        : QAbstractButton(parent), symbol_(symbol), size_(size), side_(side), tone_(tone), disc_(disc), appearance_(appearance) {
        setFixedSize(side, side);
        setCursor(Qt::PointingHandCursor);
    }
    // Grows by `scale` under the pointer, the room for it kept around its side from the start.
    void setHoverScale(double scale) {
        growth_.setScale(scale);
        // side_ stays the size of the face while the widget gets larger around it, which is why
        // painting and hit testing go through face() and not rect(). The room is reserved at once,
        // so hovering moves no neighbour.
        setFixedSize(growth_.sizeAround({side_, side_}));
    }

protected:
    void enterEvent(QEnterEvent* event) override {
        growth_.setHovering(true, appearance_);
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        growth_.setHovering(false, appearance_);
        QAbstractButton::leaveEvent(event);
    }
    // The face takes clicks, not the room kept for its growth.
    bool hitButton(const QPoint& at) const override { return face().contains(at); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle = face();
        // Held in a named object so that it lasts through the drawing below; the disc and the
        // symbol both scale about the centre of the face.
        const ScaledPainting scaled(painter, circle.center(), growth_.scale());
        const auto scheme = appearance_.colorScheme();
        if (disc_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(qColor(*disc_, scheme));
            painter.drawEllipse(circle);
        }
        auto colour = qColor(tone_, scheme);
        // Multiplies the alpha, since the tone may be translucent already: 0.5 becomes 0.3 while
        // the button is held down.
        if (isDown()) colour.setAlphaF(colour.alphaF() * 0.6f);
        paintSymbol(painter, symbol_, circle.center(), size_, colour);
    }

private:
    // Centres the face in the widget: with a side of 20 in a widget of 24 it starts at 2, 2.
    QRectF face() const { return QRectF((width() - side_) / 2.0, (height() - side_) / 2.0, side_, side_); }

    Symbol symbol_;
    double size_;
    int side_;
    InkTone tone_;
    std::optional<InkTone> disc_;
    const Appearance& appearance_;
    HoverGrowth growth_{*this};
};

// The property naming a listed card (a cluster's id, a review group's identity): a card that is no
// longer listed when its block is made anew leaves fading.
constexpr const char* kCardID = "scrivetCardID";

// The heading row of a collapsible section (title font, count pill) or group (label style, count).
// Made anew at each toggle, it turns its chevron once shown from where the row it replaces had it
// (`angle`, degrees; none: at rest).
class Disclosure final : public QAbstractButton {
public:
    Disclosure(bool section, const std::string& title, std::int64_t count, bool expanded, std::optional<double> angle,
               const Appearance& appearance, QWidget* parent)
        : QAbstractButton(parent), section_(section), expanded_(expanded), count_(count), appearance_(appearance),
          angle_(*this, angle.value_or(expanded ? 90.0 : 0.0)) {
        setText(section ? qText(title) : labelStyleText(title));
        setFont(section ? qFont(DS::Font::title) : labelStyleFont());
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    bool expanded() const { return expanded_; }
    // The last 60 leave room for the count after the title. A section title 100 wide gives 22 +
    // 100 + 60, so 182 by 26. paintEvent also uses this width to find the middle of the hover
    // growth.
    QSize sizeHint() const override { return {titleLeft() + fontMetrics().horizontalAdvance(text()) + 60, section_ ? 26 : 18}; }
    double hoverScale() const { return hover_.value(); }
    // The chevron's turn in degrees: 90 points down.
    double chevronAngle() const { return angle_.value(); }

protected:
    void showEvent(QShowEvent* event) override {
        QAbstractButton::showEvent(event);
        // The turn begins here and not in the constructor, so none of it is spent before the row
        // can be seen. A row that opens after one at rest goes from 0 to 90.
        angle_.set(expanded_ ? 90.0 : 0.0, DS::Motion::smooth, appearance_.reduceMotion());
    }
    void enterEvent(QEnterEvent* event) override {
        hover_.setHovering(true, appearance_);
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        hover_.setHovering(false, appearance_);
        QAbstractButton::leaveEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Grows about the middle of what it draws, so that the growth stays inside the row.
        const ScaledPainting scaled(painter, QPointF(std::min(width(), sizeHint().width()) / 2.0, height() / 2.0),
                                    hover_.value());
        const auto scheme = appearance_.colorScheme();
        const double chevron = section_ ? 12 : 9;
        // The turn applies to the chevron alone; without the restore the title and the count would
        // be drawn rotated too. The origin moves to the chevron's middle first, so that it spins
        // in place.
        painter.save();
        painter.translate(chevron / 2 + 1, height() / 2.0);
        painter.rotate(angle_.value());
        paintSymbol(painter, Symbol::chevronRight, {0, 0}, chevron, qColor(DS::ink45, scheme));
        painter.restore();
        painter.setFont(font());
        painter.setPen(qColor(section_ ? DS::ink100 : DS::ink45, scheme));
        const int left = titleLeft();
        const int titleWidth = fontMetrics().horizontalAdvance(text());
        // Two points wider than the measured advance, as a glyph can reach slightly past it and
        // drawText clips at the rectangle.
        painter.drawText(QRect(left, 0, titleWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        const int after = left + titleWidth + (section_ ? 8 : 6);
        if (section_) {
            // A section with nothing in it shows no pill, whereas a group draws its number
            // whatever it is.
            if (count_ < 1) return;
            const QString number = QString::number(count_);
            const QFont pillFont = weighted(DS::Font::caption, QFont::Bold);
            const QFontMetrics metrics(pillFont);
            // Centres the pill in the row: with text 14 high the pill is 18, and in a row of 26 it
            // starts at 4. The width adds 7 on either side of the number.
            const QRectF pill(after, (height() - metrics.height() - 4) / 2.0, metrics.horizontalAdvance(number) + 14,
                              metrics.height() + 4);
            painter.fillPath(capsulePath(pill), qColor(DS::ink100, scheme));
            painter.setFont(pillFont);
            painter.setPen(qColor(DS::inkInverse, scheme));
            painter.drawText(pill, Qt::AlignCenter, number);
        } else {
            painter.setFont(weighted(DS::Font::caption, QFont::DemiBold));
            painter.setPen(qColor(DS::ink45, scheme));
            painter.drawText(QRect(after, 0, width() - after, height()), Qt::AlignVCenter | Qt::AlignLeft, QString::number(count_));
        }
    }

private:
    // Chevron, one point of slack on either side of it, then the gap: 22 for a section, 17 for a
    // group. The first figures have to match the chevron sizes in paintEvent, where the chevron's
    // middle is at half its size plus 1.
    int titleLeft() const { return section_ ? 12 + 2 + 8 : 9 + 2 + 6; }

    bool section_;
    bool expanded_;
    std::int64_t count_;
    const Appearance& appearance_;
    HoverScaleValue hover_{*this, 1.01};
    Animated<double> angle_;
};

// One option of a cluster card: its check box or radio symbol, the option and its register badge.
class OptionRow final : public QAbstractButton {
public:
    // Reads what it needs from the card and keeps no reference to it. Nothing changes the row
    // afterwards: a toggle goes through rebuild, which makes new rows, so selected_, symbol_ and
    // the font always agree.
    OptionRow(const ClusterCardView& card, const std::string& option, const Appearance& appearance, QWidget* parent)
        : QAbstractButton(parent), appearance_(appearance) {
        selected_ = card.isSelected(option);
        // Squares where several options may be picked, circles where one replaces another.
        symbol_ = card.multiple() ? (selected_ ? Symbol::checkmarkSquareFill : Symbol::square)
                                  : (selected_ ? Symbol::largecircleFillCircle : Symbol::circle);
        badge_ = card.registerBadge(option);
        setText(qText(option));
        setFont(selected_ ? weighted(DS::Font::body, QFont::DemiBold) : qFont(DS::Font::body));
        setToolTip(qText("Use " + option));
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("optionRow"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    bool selected() const { return selected_; }
    const std::optional<std::string>& badge() const { return badge_; }
    QSize sizeHint() const override { return {200, fontMetrics().height() + 16}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto scheme = appearance_.colorScheme();
        const double middle = height() / 2.0;
        // The symbol sits in a slot 17 wide after an inset of 12, so its middle is at 20.5; with a
        // gap of 8 the text starts at 37. Keep this sum in step with `left` below.
        paintSymbol(painter, symbol_, {12 + 8.5, middle}, 15, qColor(selected_ ? DS::ink100 : DS::ink45, scheme));
        const int left = 12 + 17 + 8;
        const int textWidth = fontMetrics().horizontalAdvance(text());
        painter.setFont(font());
        painter.setPen(qColor(selected_ ? DS::ink100 : DS::ink70, scheme));
        painter.drawText(QRect(left, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        if (!badge_) return;
        const QFont badgeFont = qFont(DS::Font::caption);
        const QFontMetrics metrics(badgeFont);
        const QString badge = qText(*badge_);
        // The badge follows the text: an option 60 wide puts it at 37 + 60 + 8 = 105. It adds 6 on
        // either side of its word and 1 above and below. sizeHint does not count it, so the row
        // relies on the layout to give it the width.
        const QRectF capsule(left + textWidth + 8, middle - (metrics.height() + 2) / 2.0, metrics.horizontalAdvance(badge) + 12,
                             metrics.height() + 2);
        painter.fillPath(capsulePath(capsule), qColor(DS::ink08, scheme));
        painter.setFont(badgeFont);
        painter.setPen(qColor(DS::ink45, scheme));
        painter.drawText(capsule, Qt::AlignCenter, badge);
    }

private:
    bool selected_ = false;
    Symbol symbol_ = Symbol::circle;
    std::optional<std::string> badge_;
    const Appearance& appearance_;
};

// A small progress ring: three quarters of a circle in ink45.
class Spinner final : public QWidget {
public:
    Spinner(const Appearance& appearance, QWidget* parent) : QWidget(parent), appearance_(appearance) { setFixedSize(14, 14); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(qColor(DS::ink45, appearance_.colorScheme()), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. The arc
        // starts at the top and sweeps 270 degrees over the left and the bottom, which leaves the
        // upper right quarter open. The inset of 2 keeps the 2-wide pen inside the widget.
        painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), 90 * 16, 270 * 16);
    }

private:
    const Appearance& appearance_;
};

// A grid of as many columns of at least 210 points as fit, 8 points apart; rows as high as their
// highest cell. A cell is made when asked (`make`); until then it counts with its expected height.
class AdaptiveGrid final : public QWidget {
public:
    static constexpr int minimumColumn = 210;
    static constexpr int spacing = 8;
    using Make = std::function<QWidget*(QWidget*)>;

    explicit AdaptiveGrid(QWidget* parent) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // Only stores the cell and asks for no new layout, so add the cells before the grid goes into
    // its parent's layout, as vocabGroup does. `estimate` is the height the cell counts with until
    // it is made, `cost` its share of a turn in makeCardsLater. Cells are appended and not
    // removed, so an index held in waiting_ stays valid.
    void add(int estimate, int cost, Make make) { cells_.push_back({nullptr, estimate, cost, std::move(make)}); }
    std::size_t count() const { return cells_.size(); }
    bool made(std::size_t index) const { return cells_[index].widget != nullptr; }
    int cost(std::size_t index) const { return cells_[index].cost; }
    // The top of the cell's row.
    int top(std::size_t index) const { return place(width(), false, index); }
    void make(std::size_t index) {
        auto& cell = cells_[index];
        if (cell.widget) return;
        // Empties the maker before calling it, so a cell is made once and what the maker captured
        // is released afterwards. The maker must not add cells to this grid: `cell` points into
        // the vector and would dangle.
        cell.widget = std::exchange(cell.make, nullptr)(this);
        // A child created under a parent that is already visible stays hidden until it is shown.
        // The real height may differ from the estimate, hence the new geometry request and the
        // placing right after.
        cell.widget->show();
        updateGeometry();
        place(width(), true);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    // As narrow as one column, so that the grid does not force a minimum of several columns on the
    // page.
    QSize sizeHint() const override { return {minimumColumn, heightForWidth(minimumColumn)}; }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }
    // The grid has no QLayout, so it has to handle its children's layout requests itself.
    bool event(QEvent* event) override {
        // A cell changed its height: the rows move, and the grid's height may change.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            place(width(), true);
        }
        return QWidget::event(event);
    }

private:
    // Until the cell is made, `widget` is null and `estimate` stands for its height; afterwards
    // `make` is empty and the widget's own size hint counts.
    struct Cell {
        QWidget* widget = nullptr;
        int estimate = 0;
        int cost = 0;
        Make make;
    };

    // Places the cells at `width` when `move`; answers the grid's height, or the top of the row of the
    // cell `until`.
    int place(int width, bool move, std::size_t until = std::size_t(-1)) const {
        // Adding one gap to the width lets the last column go without its own: 645 gives two
        // columns of 318, 646 gives three of 210. Below 210 one column takes the whole width. What
        // the division leaves over stays blank on the right.
        const int columns = std::max(1, (width + spacing) / (minimumColumn + spacing));
        const int cellWidth = (width - spacing * (columns - 1)) / columns;
        // Takes the size hint and not a height for the column's width, so a cell's height must not
        // depend on its width. phraseCell's labels do not wrap for that matter.
        const auto height = [](const Cell& cell) { return cell.widget ? cell.widget->sizeHint().height() : cell.estimate; };
        int y = 0;
        for (std::size_t first = 0; first < cells_.size(); first += std::size_t(columns)) {
            const std::size_t last = std::min(cells_.size(), first + std::size_t(columns));
            // Answers before anything in this row is moved. The default `until` is the largest
            // index there is, which no row contains, so the loop then runs to the end.
            if (until >= first && until < last) return y;
            int rowHeight = 0;
            for (std::size_t i = first; i < last; ++i) rowHeight = std::max(rowHeight, height(cells_[i]));
            for (std::size_t i = first; move && i < last; ++i) {
                const int x = int(i - first) * (cellWidth + spacing);
                // A cell gets the height of its row and not its own; phraseCell ends in a stretch
                // to take up the difference.
                if (auto* widget = cells_[i].widget) widget->setGeometry(x, y, cellWidth, rowHeight);
            }
            y += rowHeight + spacing;
        }
        // Takes off the gap after the last row: rows of 60 and 84 add up to 160 and give 152. An
        // empty grid would come to -8, so it is held at 0.
        return std::max(0, y - spacing);
    }

    std::vector<Cell> cells_;
};

// The reward pill with its shadow: the symbol, the points and the caption on the ink capsule.
class RewardPill final : public QWidget {
public:
    static constexpr int margin = 14; // room for the shadow

    RewardPill(const RewardMoment& moment, const Appearance& appearance, QWidget* parent)
        : QWidget(parent), moment_(moment), points_(qText(moment.pointsText())), caption_(qText(moment.caption())),
          appearance_(appearance) {
        setObjectName(QStringLiteral("rewardPill"));
        // The pill lies over the page, and clicks have to reach what is under it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The pill is in no layout, so it sizes itself; rebuild and resizeEvent place it through
        // placePill.
        resize(sizeHint());
        shown_.onStep = [this] {
            // Runs as the animation advances, also on the way in, so it acts only once the pill is
            // leaving and has come to rest. deleteLater and not delete, because shown_ is a member
            // and is still running this callback.
            if (!leaving_ || shown_.moving()) return;
            hide();
            deleteLater();
        };
    }
    const RewardMoment& moment() const { return moment_; }
    // Comes in from the top edge, fading in, along DS::Motion::smooth (only the fade with reduced motion).
    void enter() { shown_.animateTo(1.0, DS::Motion::smooth); }
    // Goes back to the top edge, fading out, then deletes itself.
    void leave() {
        // Set before the animation starts, as onStep has to see it by the last step. The new
        // object name lets a search for "rewardPill" find the pill that replaces this one.
        leaving_ = true;
        setObjectName(QStringLiteral("rewardPillLeaving"));
        shown_.animateTo(0.0, DS::Motion::smooth);
    }
    // How far in it is: 0 out of sight above, 1 in place.
    double shown() const { return shown_.value(); }
    QSize sizeHint() const override {
        const QFontMetrics points(weighted(DS::Font::body, QFont::DemiBold)), caption(qFont(DS::Font::caption));
        // Has to add up the same pieces as paintEvent: inset 16, symbol 12, gap 4, points, gap 4,
        // caption, inset 16. Points 30 wide and a caption of 50 make a capsule of 132, and with
        // the shadow's room a widget of 160.
        const int width = 16 + 12 + 4 + points.horizontalAdvance(points_) + 4 + caption.horizontalAdvance(caption_) + 16;
        return {width + 2 * margin, points.height() + 16 + 2 * margin};
    }
    QString points() const { return points_; }
    QString caption() const { return caption_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Held between 0 and 1, as the curve may run past its ends, which would give an opacity
        // out of range and push the pill beyond its place.
        const double shown = std::clamp(shown_.value(), 0.0, 1.0);
        painter.setOpacity(shown);
        // At 0 the pill is lifted by its height less the margin: a widget 60 high moves up 46,
        // which puts the capsule's bottom, at 42, just above the widget's top edge. Halfway in it
        // is still 23 too high.
        if (!appearance_.reduceMotion()) painter.translate(0, -(1 - shown) * (height() - margin));
        const auto scheme = appearance_.colorScheme();
        // The capsule sits 4 higher than the middle, with 10 above it and 18 below, because the
        // shadow falls 4 downwards. The two still add up to twice the margin, as sizeHint expects;
        // placePill counts on the 10.
        const QRectF capsule = QRectF(rect()).adjusted(margin, margin - 4, -margin, -margin - 4);
        const auto shape = capsulePath(capsule);
        paintShadow(painter, shape, ShadowSpec{{0, 0, 0, 0.18}, 10, 0, 4});
        painter.fillPath(shape, qColor(DS::ink100, scheme));
        const auto ink = qColor(DS::inkInverse, scheme);
        double x = capsule.left() + 16;
        paintSymbol(painter, Symbol::sparkles, {x + 6, capsule.center().y()}, 12, ink);
        x += 12 + 4;
        const QFont pointsFont = weighted(DS::Font::body, QFont::DemiBold);
        painter.setFont(pointsFont);
        painter.setPen(ink);
        const int pointsWidth = QFontMetrics(pointsFont).horizontalAdvance(points_);
        painter.drawText(QRectF(x, capsule.top(), pointsWidth + 2, capsule.height()), Qt::AlignVCenter | Qt::AlignLeft, points_);
        x += pointsWidth + 4;
        auto faded = ink;
        faded.setAlphaF(0.8f);
        painter.setFont(qFont(DS::Font::caption));
        painter.setPen(faded);
        painter.drawText(QRectF(x, capsule.top(), capsule.right() - x, capsule.height()), Qt::AlignVCenter | Qt::AlignLeft, caption_);
    }

private:
    RewardMoment moment_;
    QString points_;
    QString caption_;
    const Appearance& appearance_;
    Animated<double> shown_{*this, 0.0};
    bool leaving_ = false;
};

// The points popup's frame: the window background outlined in ink10.
class PopoverFrame final : public QWidget {
public:
    PopoverFrame(const Appearance& appearance, QWidget* parent) : QWidget(parent, Qt::Popup), appearance_(appearance) {
        // The popup closes on a click outside it and is deleted then, so a plain pointer to it
        // would dangle afterwards.
        setAttribute(Qt::WA_DeleteOnClose);
        setObjectName(QStringLiteral("pointsPopover"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const auto scheme = appearance_.colorScheme();
        painter.fillRect(rect(), qColor(windowBackground(scheme)));
        strokeInside(painter, roundedRectPath(QRectF(rect()), 0), qColor(DS::ink10, scheme), 1);
    }

private:
    const Appearance& appearance_;
};

// The page's layout requests run now rather than at the next turn of the event loop, so that the
// places of the cards are known, and the frame is drawn with them. Each pass lays out one more level
// of nested widgets; a card sits some eight levels under the page.
void layOutNow() {
    // A null receiver means the pending layout requests of every object in this thread, so those
    // of other windows run here too.
    for (int pass = 0; pass < 12; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// Asks Qt for two type numbers of their own, so that VocabularyPageView::event can tell its posted
// events from Qt's and from each other.
const int madeInSight = QEvent::registerEventType();
const int madeLater = QEvent::registerEventType();

// The cards made at each turn of the event loop once the frame is drawn, counted by their cost
// (about the widgets they hold): a few milliseconds' work.
constexpr int costPerTurn = 64;

} // namespace

// A card made only when needed: until then a blank of the card's expected height; made, the card
// fills it.
class VocabularyPageView::LazyCard final : public QWidget {
public:
    // `make` must not be empty: an empty function is how made() tells that the card exists.
    LazyCard(int estimate, int cost, std::function<QWidget*(QWidget*)> make, QWidget* parent)
        : QWidget(parent), estimate_(estimate), cost_(cost), make_(std::move(make)) {}

    int cost() const { return cost_; }
    bool made() const { return !make_; }
    void make() {
        if (made()) return;
        // Empties make_ before calling it, so made() already answers true and a second call does
        // nothing. The layout is installed only now, since until then the size comes from the
        // estimate.
        auto* card = std::exchange(make_, nullptr)(this);
        column(this, 0)->addWidget(card);
        // The holder may be visible already, and a child created under it then has to be shown by
        // hand.
        card->show();
        updateGeometry();
    }

    // A blank asks for its expected height and no width. Once made, the layout answers, with the
    // card's real size.
    QSize sizeHint() const override { return made() ? QWidget::sizeHint() : QSize(0, estimate_); }
    QSize minimumSizeHint() const override { return made() ? QWidget::minimumSizeHint() : QSize(0, estimate_); }

private:
    int estimate_;
    int cost_;
    std::function<QWidget*(QWidget*)> make_;
};

VocabularyPageView::VocabularyPageView(const Appearance& appearance, Acts acts, QWidget* parent)
    : QWidget(parent), appearance_(appearance), acts_(std::move(acts)) {
    setObjectName(QStringLiteral("page.vocabulary"));
    auto* outer = column(this, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useInkScrollBars(*scroll_, appearance_);
    // Created without a parent; setWidget below hands it to the scroll area. Its layout is
    // installed before that, as QScrollArea requires.
    content_ = new QWidget();
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(20, 12, 20, 12);
    column_->setSpacing(16);
    scroll_->setWidget(content_);
    // The window's background shows through.
    for (QWidget* clear : {static_cast<QWidget*>(scroll_), scroll_->viewport(), content_}) {
        // Has to come after setWidget, which turns the content's background filling on.
        clear->setAutoFillBackground(false);
        auto colours = clear->palette();
        colours.setColor(QPalette::Window, Qt::transparent);
        clear->setPalette(colours);
    }
    outer->addWidget(scroll_);
    // Scrolling posts an event rather than making cards within the signal, so a burst of scroll
    // steps leads to one pass. The high priority puts it ahead of the ordinary events waiting.
    QObject::connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this,
                     [this] { post(madeInSight, inSightPosted_, Qt::HighEventPriority); });
}

VocabularyPageView::~VocabularyPageView() {
    if (popover_) popover_->close();
}

// Takes over the new state, trims the page's own state to what is still listed, then redraws. The
// removal question is handled last, on the page already redrawn.
void VocabularyPageView::setSection(const VocabularySection& section, Date now) {
    section_ = section;
    now_ = now;
    // Each listed cluster keeps its picks and each listed group its answer while they stay listed.
    std::map<std::string, std::vector<std::string>> picks;
    for (const auto& cluster : section_.visibleClusters()) {
        const auto kept = picks_.find(cluster.id);
        // A cluster seen for the first time starts with the picks that ClusterCardView::initial
        // proposes.
        picks[cluster.id] = kept != picks_.end() ? kept->second : ClusterCardView::initial(cluster, false).selected;
    }
    // Replacing the map drops the picks of clusters no longer listed, so one that comes back later
    // starts from its initial picks again. The revealed answers below are handled the same way.
    picks_ = std::move(picks);
    std::set<std::string> revealed;
    for (const auto& group : section_.reviewGroups())
        if (revealed_.contains(group.identity())) revealed.insert(group.identity());
    revealed_ = std::move(revealed);
    rebuild();
    // question_ keeps a second box from opening while the removal stays pending over several
    // calls.
    if (section_.pendingRemoval && !question_) askRemoval(*section_.pendingRemoval);
    // Closing the box emits finished, so askRemoval's handler clears question_ and answers false.
    // acts_.answerRemoval can therefore be called after the pending removal has already gone.
    if (!section_.pendingRemoval && question_) question_->close();
}

// Lists for each block the inputs it is drawn from. A builder that starts to read something more
// needs that input compared here as well, or its block keeps showing the old value. Before the
// first draw nothing counts as unchanged.
bool VocabularyPageView::unchanged(VocabularyBlock block) const {
    if (!drawn_) return false;
    const auto& was = drawn_->section;
    const auto& now = section_;
    switch (block) {
    case VocabularyBlock::header: return was.flags.guideDismissed == now.flags.guideDismissed;
    case VocabularyBlock::guide:
    // Drawn from constant texts, so nothing in the section can make them stale.
    case VocabularyBlock::loading: return true;
    case VocabularyBlock::growthMirror: return was.vocabulary == now.vocabulary;
    // The streak depends on the week as well as on the progress, so a new week redraws the card
    // even when the stored progress is equal.
    case VocabularyBlock::progress: return was.vocabProgress == now.vocabProgress && drawn_->weekFloor == weekFloor(now_);
    case VocabularyBlock::reviewQueue:
        return was.dueReviews == now.dueReviews && was.reviewedWords == now.reviewedWords &&
               was.flags.reviewExpanded == now.flags.reviewExpanded && drawn_->revealed == revealed_;
    case VocabularyBlock::vocabularyList:
        return was.vocabulary == now.vocabulary && was.flags.buildingExpanded == now.flags.buildingExpanded &&
               was.flags.adoptedExpanded == now.flags.adoptedExpanded;
    case VocabularyBlock::suggestions:
        // The picks are compared too: this is what makes the suggestions redraw after a toggle,
        // when the section itself is the same.
        return was.insights == now.insights && was.hiddenClusterIDs == now.hiddenClusterIDs &&
               was.busyClusterIDs == now.busyClusterIDs && drawn_->picks == picks_;
    }
    return false;
}

QWidget* VocabularyPageView::build(VocabularyBlock block) {
    switch (block) {
    case VocabularyBlock::header: return header();
    case VocabularyBlock::guide: return guideCard();
    case VocabularyBlock::growthMirror: return growthMirror();
    case VocabularyBlock::progress: return progressCard();
    case VocabularyBlock::reviewQueue: return reviewQueue(section_.reviewGroups());
    case VocabularyBlock::vocabularyList: return vocabularyList();
    // Precondition: the section lists the suggestions block only while it holds insights, as an
    // empty optional must not be dereferenced.
    case VocabularyBlock::suggestions: return digest(*section_.insights);
    case VocabularyBlock::loading: return loadingCard();
    }
    return loadingCard();
}

// Works in a strict order. The builders read blocks_ and drawn_ as the previous draw, to move
// leaving cards and carry chevrons over, so both are replaced only after the last block is built.
// The layout is then refilled, waiting_ collected anew from the new and the kept blocks, and the
// cards in sight made. May run inside a click on a widget it replaces.
void VocabularyPageView::rebuild() {
    // A block whose inputs did not change since it was drawn stays; the others are made anew, the
    // old ones going once the event that asked has returned.
    // The guide and the review queue leave fading where they stood (a block's place is its order);
    // the guide comes back fading in.
    const auto fades = [](VocabularyBlock block) { return block == VocabularyBlock::guide || block == VocabularyBlock::reviewQueue; };
    // Read before the layout is emptied, since a shorter page may pull the scroll bar back.
    // Emptying deletes the layout items alone; the widgets stay children of content_.
    const int top = scroll_->verticalScrollBar()->value();
    while (auto* item = column_->takeAt(0)) delete item;
    std::map<VocabularyBlock, QPointer<QWidget>> shown;
    std::vector<std::pair<VocabularyBlock, QWidget*>> order;
    for (const auto block : section_.blocks()) {
        QWidget* widget = nullptr;
        if (const auto kept = blocks_.find(block); kept != blocks_.end() && kept->second && unchanged(block)) {
            widget = kept->second;
            // Taken out of blocks_, so that what is left there after this loop is just what has to
            // go.
            blocks_.erase(kept);
        } else {
            widget = build(block);
            // Nothing fades in on the first draw, nor a block that was already in the last one and
            // is merely made anew.
            if (drawn_ && fades(block) && !drawn_->blocks.contains(block)) fadeInWhenShown(*widget, DS::Motion::smooth);
        }
        order.emplace_back(block, widget);
        shown[block] = widget;
    }
    for (auto& [block, widget] : blocks_) {
        // Null when the widget is gone, or when a builder looked up a block that was not there:
        // operator[] on the map adds an empty entry.
        if (!widget) continue;
        if (fades(block) && !shown.contains(block)) {
            // Kept in leaving_ and not only faded, so that further rebuilds during the fade put it
            // back into the column at its place.
            leaving_.emplace_back(block, widget);
            fadeOutAndDelete(*widget, DS::Motion::smooth);
            continue;
        }
        widget->hide();
        // Pieces that collapsing or cardsLeaving moved to the new block are no longer children of
        // this one and so outlive it.
        widget->deleteLater();
    }
    std::erase_if(leaving_, [](const auto& left) { return !left.second || left.second->isHidden(); }); // gone
    for (const auto& [block, widget] : leaving_) order.emplace_back(block, widget);
    // Orders by the enum's values, which therefore have to follow the page from top to bottom.
    // Being stable, it keeps a live block above a leaving one of the same kind, as the live ones
    // were added first: a guide reopened during its fade stands above the old one.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [block, widget] : order) column_->addWidget(widget);
    // Shown now, so that what they reveal starts from this frame.
    if (content_->isVisible())
        for (const auto& [block, widget] : shown) widget->show();
    // Takes up the height left under the last block. The next rebuild removes it with the other
    // layout items.
    column_->addStretch(1);
    blocks_ = std::move(shown);
    // The snapshot that unchanged() and the builders compare with next time. It has to hold what
    // was really drawn, hence its place after the building.
    drawn_ = Drawn{section_, picks_, revealed_, weekFloor(now_), {}};
    for (const auto block : section_.blocks()) drawn_->blocks.insert(block);
    waiting_.clear();
    for (const auto block : section_.blocks())
        for (auto* child : blocks_[block]->findChildren<QWidget*>()) { // neither holder has a meta-object of its own
            // Holders are created from top to bottom and the blocks walked in page order, so
            // waiting_ follows the page. makeCardsInSight depends on that order, as it stops at
            // the first card below the sight.
            if (auto* card = dynamic_cast<LazyCard*>(child); card && !card->made()) waiting_.push_back({card, 0});
            if (auto* grid = dynamic_cast<AdaptiveGrid*>(child))
                for (std::size_t i = 0; i < grid->count(); ++i)
                    if (!grid->made(i)) waiting_.push_back({grid, i});
        }
    // The cards that replaced those in sight are made before the frame, the place kept.
    if (isVisible()) makeCardsInSight(top);
    // Posted even if the page is hidden, so the cards can be ready before it is shown. The
    // priority below the lowest named one lets other posted events go first.
    if (!waiting_.empty()) post(madeLater, laterPosted_, Qt::LowEventPriority - 1);
    // The same reward keeps its pill (and its entrance); another one comes in as the old one leaves.
    if (auto* current = static_cast<RewardPill*>(pill_.data());
        current && !(section_.reward && current->moment() == *section_.reward)) {
        current->leave();
        // Let go at once, while the old pill still fades: it deletes itself, and the new one can
        // come in beside it.
        pill_ = nullptr;
    }
    if (section_.reward && !pill_) {
        auto* pill = new RewardPill(*section_.reward, appearance_, this);
        pill_ = pill;
        placePill();
        pill->show();
        pill->raise();
        pill->enter();
    }
}

void VocabularyPageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placePill();
    // Posted rather than run here, as the scroll area has not got its new size yet. A taller page
    // may bring more blanks into sight.
    if (isVisible()) post(madeInSight, inSightPosted_, Qt::HighEventPriority);
}

void VocabularyPageView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Done within the event, so that the first frame already has real cards. While the page is
    // hidden, rebuild leaves this work undone.
    makeCardsInSight(scroll_->verticalScrollBar()->value());
}

bool VocabularyPageView::event(QEvent* event) {
    if (event->type() == madeInSight) {
        // Cleared before the work starts, so that a scroll change during it can post the next
        // pass.
        inSightPosted_ = false;
        if (isVisible()) makeCardsInSight(scroll_->verticalScrollBar()->value());
        return true;
    }
    if (event->type() == madeLater) {
        laterPosted_ = false;
        // Runs whether or not the page is visible, unlike the pass for the cards in sight.
        makeCardsLater();
        return true;
    }
    return QWidget::event(event);
}

// Allows one pending event of a kind: `posted` is the flag of that kind, set here and cleared in
// event(). With nothing waiting no event is sent, which is how the chain of makeCardsLater ends.
// The queue takes over the QEvent.
void VocabularyPageView::post(int type, bool& posted, int priority) {
    if (posted || waiting_.empty()) return;
    posted = true;
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(type)), priority);
}

// Answers in content_'s coordinates, the same scale as the scroll bar's value. A grid that starts
// at 500 with the cell's row at 136 gives 636. The holder must not be null, which the caller
// checks, and has to lie under content_.
int VocabularyPageView::top(const Waiting& waiting) const {
    const int holder = waiting.holder->mapTo(content_, QPoint(0, 0)).y();
    if (auto* grid = dynamic_cast<AdaptiveGrid*>(waiting.holder.data())) return holder + grid->top(waiting.index);
    return holder;
}

// Answers the cost of the card, so that makeCardsLater can add it up. A holder that was deleted
// meanwhile costs nothing and is dropped by the caller like the others.
int VocabularyPageView::make(const Waiting& waiting) {
    if (!waiting.holder) return 0;
    if (auto* grid = dynamic_cast<AdaptiveGrid*>(waiting.holder.data())) {
        grid->make(waiting.index);
        return grid->cost(waiting.index);
    }
    // waiting_ holds grids and lazy cards and nothing else, so what is not a grid can be cast
    // without a check. Another kind of holder needs a branch here and in top().
    auto* card = static_cast<LazyCard*>(waiting.holder.data());
    card->make();
    return card->cost();
}

void VocabularyPageView::makeCardsInSight(int top) {
    // The waiting cards are the last ones in the page's order: every card above the bottom of the
    // sight is made, so a card made later never moves what the user sees.
    if (waiting_.empty()) return;
    // The positions compared below are right only after the pending layouts have run.
    layOutNow();
    // Real cards may be lower than their estimates and let others slide into sight, so the search
    // repeats. With a sight of 600, review cards estimated at 170 and 12 apart start at 0, 182,
    // 364 and 546, so four are made; if they come out 120 high, the fifth starts at 528 and is
    // made in the next round. The limit of 8 bounds the work.
    for (int round = 0; round < 8; ++round) {
        const int bottom = top + scroll_->viewport()->height();
        std::size_t count = 0;
        while (count < waiting_.size() && (!waiting_[count].holder || this->top(waiting_[count]) < bottom)) ++count;
        if (count == 0) break;
        for (std::size_t i = 0; i < count; ++i) make(waiting_[i]);
        waiting_.erase(waiting_.begin(), waiting_.begin() + std::ptrdiff_t(count));
        layOutNow();
    }
    // The heights changed under the scroll bar, so the place is put back once the cards have their
    // real size.
    scroll_->verticalScrollBar()->setValue(top);
}

void VocabularyPageView::makeCardsLater() {
    int cost = 0;
    std::size_t count = 0;
    // The limit is tested before a card and not after it, so each turn makes at least one and may
    // go over. Review cards cost 10, so seven are made for 70; clusters with three examples cost
    // 34, so two for 68.
    for (; count < waiting_.size() && cost < costPerTurn; ++count) cost += make(waiting_[count]);
    waiting_.erase(waiting_.begin(), waiting_.begin() + std::ptrdiff_t(count));
    // Goes on at a later turn of the event loop, which leaves room for input and painting between
    // the batches.
    post(madeLater, laterPosted_, Qt::LowEventPriority - 1);
}

void VocabularyPageView::placePill() {
    if (!pill_) return;
    // The capsule starts 10 below its widget's top, so a widget at -2 shows it 8 below the page's
    // top edge. Centred by hand, as no layout holds it.
    pill_->move((width() - pill_->width()) / 2, 8 - 10);
}

QWidget* VocabularyPageView::header() {
    auto* block = new QWidget(content_);
    block->setObjectName(QStringLiteral("vocabularyHeader"));
    auto* line = row(12);
    block->setLayout(line);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(4);
    titles->addWidget(text(appearance_, "Elevate your writing", qFont(DS::Font::title), DS::ink100, block));
    titles->addWidget(text(appearance_,
                           "A few sharper words drawn from your own dictation \u2014 pick one that fits, then practice it "
                           "until it's yours.",
                           qFont(DS::Font::callout), DS::ink45, block, true));
    line->addLayout(titles, 1);
    line->addSpacing(8);
    // The link and the guide exclude each other through this flag, the one input that unchanged()
    // compares for the header.
    if (section_.flags.guideDismissed) {
        auto* button = new PlainButton(appearance_, block);
        button->setObjectName(QStringLiteral("howItWorks"));
        button->setCursor(Qt::PointingHandCursor);
        auto* label = row(4);
        // The button paints no text of its own; this layout gives it both its content and its
        // size.
        button->setLayout(label);
        label->addWidget(new SymbolIcon(Symbol::questionmarkCircle, 12, DS::ink70, appearance_, button));
        label->addWidget(text(appearance_, "How it works", qFont(DS::Font::callout), DS::ink70, button));
        QObject::connect(button, &QAbstractButton::clicked, button, [this] {
            // Reads the flags at the click and not when the button was built, because the header
            // stays while other flags change; an old copy would set those back. The link itself
            // goes once the new flags arrive through setSection.
            auto flags = section_.flags;
            flags.guideDismissed = false;
            acts_.setFlags(flags);
        });
        line->addWidget(button, 0, Qt::AlignTop);
    }
    return block;
}

QWidget* VocabularyPageView::guideCard() {
    auto* plate = card(appearance_, content_, "guideCard");
    auto* stack = column(plate, 12, 16);
    auto* top = row(8);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(4);
    titles->addWidget(text(appearance_, std::string(InsightsGuide::title), weighted(DS::Font::body, QFont::DemiBold), DS::ink100, plate));
    titles->addWidget(text(appearance_, std::string(InsightsGuide::intro), qFont(DS::Font::callout), DS::ink70, plate, true));
    top->addLayout(titles, 1);
    auto* close = new SymbolButton(Symbol::xmark, 11, DS::ink45, std::nullopt, 16, appearance_, plate);
    close->setObjectName(QStringLiteral("hideGuide"));
    close->setToolTip(QStringLiteral("Hide how this works"));
    QObject::connect(close, &QAbstractButton::clicked, close, [this] {
        auto flags = section_.flags;
        flags.guideDismissed = true;
        acts_.setFlags(flags);
    });
    top->addWidget(close, 0, Qt::AlignTop);
    stack->addLayout(top);
    auto* steps = new QVBoxLayout();
    steps->setSpacing(8);
    int number = 1;
    for (const auto& step : InsightsGuide::steps) {
        auto* line = row(8);
        auto* badge = new Capsule(QString::number(number++), weighted(DS::Font::caption, QFont::Bold), DS::ink100, DS::inkInverse,
                                  {0, 0}, appearance_, plate);
        // Equal sides turn the capsule into a disc, and its padding of 0 no longer matters once
        // the size is pinned.
        badge->setFixedSize(18, 18);
        line->addWidget(badge, 0, Qt::AlignTop);
        auto* words = new QVBoxLayout();
        words->setSpacing(1);
        words->addWidget(text(appearance_, std::string(step.title), weighted(DS::Font::callout, QFont::DemiBold), DS::ink100, plate));
        words->addWidget(text(appearance_, std::string(step.detail), qFont(DS::Font::callout), DS::ink70, plate, true));
        line->addLayout(words, 1);
        steps->addLayout(line);
    }
    stack->addLayout(steps);
    return plate;
}

QWidget* VocabularyPageView::growthMirror() {
    // The summary comes from the section's vocabulary, which is what unchanged() compares for this
    // block.
    const auto summary = section_.summary();
    auto* plate = card(appearance_, content_, "growthMirror");
    auto* line = new QHBoxLayout(plate);
    line->setContentsMargins(20, 20, 20, 20);
    line->setSpacing(16);
    auto* words = new QVBoxLayout();
    words->setSpacing(2);
    words->addWidget(text(appearance_, std::to_string(summary.adopted.size()), qFont({34, FontWeight::bold}), DS::ink100, plate,
                          false, "adoptedCount"));
    words->addWidget(text(appearance_, "Words you've made your own", weighted(DS::Font::body, QFont::DemiBold), DS::ink100, plate));
    words->addWidget(text(appearance_, growthSubtitle(summary), qFont(DS::Font::callout), DS::ink45, plate, true, "growthSubtitle"));
    line->addLayout(words, 1);
    line->addWidget(new SymbolIcon(Symbol::checkmarkSealFill, 30, DS::ink14, appearance_, plate), 0, Qt::AlignVCenter);
    return plate;
}

QWidget* VocabularyPageView::progressCard() {
    // Works the texts out from the progress and the time given to setSection, not from the clock
    // at the moment of drawing.
    const auto look = progressHeader(section_.vocabProgress, now_);
    auto* plate = card(appearance_, content_, "progressHeader");
    auto* stack = column(plate, 8, 16);
    auto* button = new PlainButton(appearance_, plate);
    button->setObjectName(QStringLiteral("showPoints"));
    button->setToolTip(QStringLiteral("See how you earn points"));
    button->setCursor(Qt::PointingHandCursor);
    growOnHover(*button, 1.02, appearance_);
    auto* line = row(16);
    button->setLayout(line);
    // Captures by reference, so it may be used only within this method. The label and the object
    // name are separate, as the tests of the name must not depend on the wording shown.
    const auto stat = [&](Symbol symbol, const std::string& value, const char* label, const char* name) {
        auto* box = row(8);
        box->addWidget(new SymbolIcon(symbol, 15, DS::ink100, appearance_, button));
        auto* words = new QVBoxLayout();
        words->setSpacing(0);
        words->addWidget(text(appearance_, value, weighted(DS::Font::body, QFont::DemiBold), DS::ink100, button, false, name));
        words->addWidget(text(appearance_, label, qFont(DS::Font::caption), DS::ink45, button));
        box->addLayout(words);
        line->addLayout(box);
    };
    stat(Symbol::flameFill, look.streak, "week streak", "streak");
    line->addWidget(new Rule(DS::ink10, Qt::Vertical, appearance_, button));
    stat(Symbol::trophyFill, look.best, "best", "best");
    line->addWidget(new Rule(DS::ink10, Qt::Vertical, appearance_, button));
    stat(Symbol::starFill, look.points, "points", "points");
    line->addStretch(1);
    line->addWidget(new SymbolIcon(Symbol::infoCircle, 13, DS::ink45, appearance_, button));
    // The button is both the sender and the context, so the connection ends with it and the
    // captured pointer stays valid.
    QObject::connect(button, &QAbstractButton::clicked, button, [this, button] { showPoints(button); });
    stack->addWidget(button);
    if (look.firstPointsHint)
        stack->addWidget(text(appearance_, "Pick a sharper word from a suggestion below to earn your first points and start a streak.",
                              qFont(DS::Font::caption), DS::ink45, plate, true, "firstPointsHint"));
    return plate;
}

void VocabularyPageView::showPoints(QWidget* anchor) {
    if (popover_) return; // open already: the click only ever opens it
    auto* frame = new PopoverFrame(appearance_, this);
    auto* stack = column(frame, 12, 16);
    stack->addWidget(text(appearance_, "How you earn points", weighted(DS::Font::body, QFont::DemiBold), DS::ink100, frame));
    auto* rows = new QVBoxLayout();
    rows->setSpacing(8);
    for (const auto& point : pointRows) {
        auto* line = row(12);
        auto* value = text(appearance_, std::string(point.value), weighted(DS::Font::body, QFont::Bold), DS::ink100, frame);
        // A common width makes the labels of the rows start at the same place.
        value->setFixedWidth(34);
        line->addWidget(value, 0, Qt::AlignTop);
        line->addWidget(text(appearance_, std::string(point.label), qFont(DS::Font::caption), DS::ink70, frame, true), 1);
        rows->addLayout(line);
    }
    stack->addLayout(rows);
    stack->addWidget(new Rule(DS::ink10, Qt::Horizontal, appearance_, frame));
    auto* streak = row(8);
    auto* flame = new SymbolIcon(Symbol::flameFill, 13, DS::ink100, appearance_, frame);
    flame->setFixedWidth(22);
    streak->addWidget(flame, 0, Qt::AlignTop);
    streak->addWidget(text(appearance_,
                           "Streak: +1 for each week you commit at least one word. Skip a week and it resets \u2014 "
                           "\u201Cbest\u201D is your longest run.",
                           qFont(DS::Font::caption), DS::ink70, frame, true),
                      1);
    stack->addLayout(streak);
    // The width has to be set before adjustSize, because the wrapped texts have their height only
    // for a given width.
    frame->setFixedWidth(320);
    frame->adjustSize();
    // Under the row, its arrow on the row's bottom edge.
    const QPoint below = anchor->mapToGlobal(QPoint(anchor->width() / 2 - 160, anchor->height()));
    // The 160 is half the popup's width of 320, so change both together. Under a row 500 wide the
    // popup starts 90 from the row's left edge.
    frame->move(below);
    popover_ = frame;
    frame->show();
}

void VocabularyPageView::askRemoval(const VocabItem& item) {
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("removalQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::NoIcon);
    box->setText(QStringLiteral("Remove this from your list?"));
    box->setInformativeText(qText(removalMessage(item)));
    auto* remove = box->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("remove"));
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
    // Set before the box opens, so that a setSection call from now on finds the question already
    // asked.
    question_ = box;
    // Any way the question closes answers it once: "Remove" removes, anything else cancels.
    QObject::connect(box, &QMessageBox::finished, this, [this, box, remove] {
        const bool removing = box->clickedButton() == remove;
        // Cleared before the answer goes out, since answering may lead straight back into
        // setSection, which must not find the old box there.
        question_ = nullptr;
        acts_.answerRemoval(removing);
    });
    // open() returns at once and keeps the box modal to its window; the answer comes through
    // finished, not from this call.
    box->open();
}

QWidget* VocabularyPageView::reviewQueue(const std::vector<ReviewGroup>& groups) {
    auto* block = new QWidget(content_);
    block->setObjectName(QStringLiteral("reviewQueue"));
    auto* stack = column(block, 12);
    const bool expanded = section_.flags.reviewExpanded;
    // On the first draw this equals the present state, so nothing fades and nothing is moved.
    const bool wasExpanded = drawn_ ? drawn_->section.flags.reviewExpanded : expanded;
    // The block of the last draw, still in place while its successor is built; null if the queue
    // was not shown then.
    QWidget* was = blocks_[VocabularyBlock::reviewQueue];
    auto* disclosure = new Disclosure(true, "Ready to review", std::int64_t(groups.size()), expanded, chevronOf(was),
                                      appearance_, block);
    disclosure->setObjectName(QStringLiteral("reviewDisclosure"));
    QObject::connect(disclosure, &QAbstractButton::clicked, disclosure, [this] {
        auto flags = section_.flags;
        flags.reviewExpanded = !flags.reviewExpanded;
        acts_.setFlags(flags);
    });
    stack->addWidget(disclosure);
    if (!expanded) {
        // The cards are handed over to the new block to fade under the closed heading, as the old
        // block is hidden at the end of the rebuild.
        if (wasExpanded) collapsing(was, *block, *stack);
        return block;
    }
    std::vector<QWidget*> content{text(appearance_,
                                       "Each card is a sentence you dictated, with your old word blanked out. Try to remember the "
                                       "sharper word you committed to, then check yourself \u2014 pulling it back from memory is "
                                       "what makes it stick.",
                                       qFont(DS::Font::callout), DS::ink45, block, true, "reviewExplanation")};
    for (const auto& group : groups) {
        const bool revealed = revealed_.contains(group.identity());
        // True only in the draw that follows the click: once drawn_ contains the group, a later
        // redraw shows the answer without a fade.
        const bool revealing = revealed && drawn_ && !drawn_->revealed.contains(group.identity());
        // The maker holds a copy of the group, because it may run long after `groups` has gone.
        // 170 is the blank's expected height and 10 its cost.
        content.push_back(new LazyCard(
            170, 10, [this, group, revealed, revealing](QWidget* parent) { return reviewCard(group, revealed, revealing, parent); },
            block));
        // Set on the holder and not on the card inside, as cardsLeaving looks at the direct
        // children of the block.
        content.back()->setProperty(kCardID, qText(group.identity()));
    }
    for (auto* piece : content) {
        stack->addWidget(piece);
        // When the queue has just been opened everything in it fades in; when it was open already
        // the pieces are simply there.
        if (!wasExpanded) fadeInWhenShown(*piece, DS::Motion::smooth);
    }
    if (wasExpanded) cardsLeaving(was, *block, *stack);
    return block;
}

// Draws one of two forms. With a sentence to complete it shows the blanked text and, once
// revealed, the answer under it; without one it shows the word itself and the word it replaces.
// The buttons follow showsDone(): "Done" reports to acts_, "Show my word" reveals on the page.
QWidget* VocabularyPageView::reviewCard(const ReviewGroup& group, bool revealed, bool revealing, QWidget* parent) {
    const ReviewCardView view{group, revealed};
    auto* plate = card(appearance_, parent, "reviewCard");
    auto* stack = column(plate, 12, 16);
    if (view.hasCloze()) {
        auto* form = new QVBoxLayout();
        form->setSpacing(8);
        form->addWidget(smallLabel(appearance_, view.clozeLabel(), plate, "reviewPrompt"));
        auto* inset = new Plate(10, std::nullopt, appearance_, plate);
        auto* insetColumn = column(inset, 0, 12);
        auto* sentence = new EmphasisText(view.promptInset(), appearance_, inset);
        sentence->setObjectName(QStringLiteral("clozeSentence"));
        insetColumn->addWidget(sentence);
        form->addWidget(inset);
        if (view.revealed) {
            const auto answer = view.answer();
            auto* shown = new QWidget(plate);
            auto* line = row(6);
            line->setContentsMargins(0, 0, 0, 0);
            shown->setLayout(line);
            line->addWidget(answer.leadIsLabel ? static_cast<QWidget*>(smallLabel(appearance_, answer.lead, shown))
                                               : text(appearance_, answer.lead, qFont(DS::Font::caption), DS::ink45, shown));
            line->addWidget(text(appearance_, answer.words, weighted(DS::Font::body, QFont::DemiBold), DS::ink100, shown, false,
                                 "answerWords"));
            if (answer.eitherWorks) line->addWidget(text(appearance_, "\u00B7 either works", qFont(DS::Font::caption), DS::ink45, shown));
            line->addStretch(1);
            form->addWidget(shown);
            // Revealed just now: the answer comes in with the smooth change.
            if (revealing) fadeInWhenShown(*shown, DS::Motion::smooth);
        }
        stack->addLayout(form);
    } else {
        auto* form = new QVBoxLayout();
        form->setSpacing(4);
        form->addWidget(text(appearance_, view.legacyTitle(), qFont(DS::Font::title), DS::ink100, plate, true, "legacyTitle"));
        if (const auto insteadOf = view.legacyInsteadOf())
            form->addWidget(text(appearance_, *insteadOf, qFont(DS::Font::callout), DS::ink45, plate));
        form->addWidget(text(appearance_, "A word you're building \u2014 keep it handy next time you dictate.", qFont(DS::Font::caption),
                             DS::ink45, plate, true));
        stack->addLayout(form);
    }
    auto* actions = row(12);
    if (view.showsDone()) {
        auto* done = new InkButton("Done", appearance_, plate);
        done->setHoverScale(1.05);
        done->setObjectName(QStringLiteral("reviewDone"));
        QObject::connect(done, &QAbstractButton::clicked, done, [this, group] { acts_.markReviewed(group); });
        actions->addWidget(done);
        if (const auto note = view.stageNote())
            actions->addWidget(text(appearance_, *note, qFont(DS::Font::caption), DS::ink45, plate, false, "stageNote"));
    } else {
        auto* show = new InkButton("Show my word", appearance_, plate);
        show->setHoverScale(1.05);
        show->setObjectName(QStringLiteral("showMyWord"));
        // Keeps the identity by value, since the group belongs to the card that the rebuild
        // replaces. This very button is retired by rebuild through deleteLater, so it still exists
        // when the handler returns.
        QObject::connect(show, &QAbstractButton::clicked, show, [this, id = group.identity()] {
            revealed_.insert(id);
            rebuild();
        });
        actions->addWidget(show);
    }
    actions->addStretch(1);
    stack->addLayout(actions);
    return plate;
}

QWidget* VocabularyPageView::vocabularyList() {
    const auto summary = section_.summary();
    auto* block = new QWidget(content_);
    block->setObjectName(QStringLiteral("vocabularyList"));
    auto* stack = column(block, 12);
    auto* heading = row(8);
    heading->addWidget(text(appearance_, "Your words", qFont(DS::Font::title), DS::ink100, block));
    // Counts the words and not the cells, which may hold several words under one phrase.
    const std::size_t total = summary.building.size() + summary.adopted.size();
    if (total > 0) heading->addWidget(countPill(appearance_, std::int64_t(total), block));
    heading->addStretch(1);
    stack->addLayout(heading);
    if (total == 0) {
        // emptyCard creates its plate under content_; adding it to this block's layout makes it a
        // child of the block, so it goes when the block goes.
        stack->addWidget(emptyCard("nothingCommitted", "Nothing committed yet",
                                   "Pick a sharper word from a suggestion below and it lands here \u2014 then Velmora brings "
                                   "it back for review so you can watch whether it sticks and earn points."));
        return block;
    }
    if (!summary.building.empty())
        stack->addWidget(vocabGroup("buildingGroup", "Building", summary.building, false, &VocabularyFlags::buildingExpanded));
    if (!summary.adopted.empty())
        stack->addWidget(vocabGroup("adoptedGroup", "Adopted", summary.adopted, true, &VocabularyFlags::adoptedExpanded));
    return block;
}

// `flag` tells which of the two flags the heading shows and toggles, so both groups share this
// code. `name` is also how the next draw finds this group again, so the two names have to differ
// and stay the same between draws.
QWidget* VocabularyPageView::vocabGroup(const char* name, const std::string& title, const std::vector<VocabItem>& items,
                                        bool adopted, bool VocabularyFlags::* flag) {
    auto* block = new QWidget(content_);
    block->setObjectName(QString::fromLatin1(name));
    auto* stack = column(block, 8);
    const bool expanded = section_.flags.*flag;
    const bool wasExpanded = drawn_ ? drawn_->section.flags.*flag : expanded;
    QWidget* list = blocks_[VocabularyBlock::vocabularyList];
    // Looks inside the previous list for the group of the same name. None is found if the list was
    // not shown or the group had no words, and then nothing is carried over.
    QWidget* was = list ? list->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
    auto* disclosure = new Disclosure(false, title, std::int64_t(items.size()), expanded, chevronOf(was), appearance_, block);
    disclosure->setObjectName(QStringLiteral("groupDisclosure"));
    QObject::connect(disclosure, &QAbstractButton::clicked, disclosure, [this, flag] {
        auto flags = section_.flags;
        flags.*flag = !(flags.*flag);
        acts_.setFlags(flags);
    });
    stack->addWidget(disclosure);
    if (!expanded) {
        if (wasExpanded) collapsing(was, *block, *stack);
        return block;
    }
    auto* grid = new AdaptiveGrid(block);
    // Fades the grid as a whole, since its cells may not exist yet.
    if (!wasExpanded) fadeInWhenShown(*grid, DS::Motion::smooth);
    for (auto& group : groupVocabByPhrase(items)) {
        // Counted before the group is moved into the maker. Three words give an expected height of
        // 34 + 72 = 106 and a cost of 8: the plate and its caption, then a label and a button for
        // each word.
        const int words = int(group.items.size());
        grid->add(34 + 24 * words, 2 + 2 * words,
                  [this, group = std::move(group), adopted](QWidget* parent) { return phraseCell(group, adopted, parent); });
    }
    stack->addWidget(grid);
    return block;
}

// Moves the cards that the new block no longer lists out of the old one and fades them where they
// stood. Call it once the new block holds its own cards, as these decide what stays and where a
// leaving card can go.
void VocabularyPageView::cardsLeaving(QWidget* was, QWidget& block, QVBoxLayout& stack) {
    // The names differ when the old block was another form, such as the "all caught up" card in
    // place of the suggestions; it then has no cards to take over.
    if (!was || was->objectName() != block.objectName() || !was->layout()) return;
    std::set<QString> staying;
    for (auto* card : block.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (const QVariant id = card->property(kCardID); id.isValid()) staying.insert(id.toString());
    for (auto* card : was->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const QVariant id = card->property(kCardID);
        // Pieces without the property, such as headings and explanations, are not cards and go
        // with the old block.
        if (!id.isValid() || staying.contains(id.toString()) || !card->isVisibleTo(was)) continue;
        // Read before setParent, which takes the card out of the old layout.
        const int index = was->layout()->indexOf(card);
        card->setParent(&block);
        // The new stack may be shorter than the old: a card that was at index 5 goes to the end of
        // a stack of 3.
        stack.insertWidget(std::min(index, stack.count()), card);
        // Changing the parent hides a widget, so it has to be shown again for its fade to be seen.
        card->show();
        fadeOutAndDelete(*card, DS::Motion::smooth);
    }
}

// Answers the angle at this moment, which may be in the middle of a turn, so a quick second click
// turns the chevron back from there and not from its end. Looks at direct children only, as the
// heading is added straight to its block.
std::optional<double> VocabularyPageView::chevronOf(QWidget* was) {
    if (was)
        for (QObject* child : was->children())
            if (auto* disclosure = dynamic_cast<Disclosure*>(child)) return disclosure->chevronAngle();
    return std::nullopt;
}

// Hands the content of the block being closed over to its successor. The old heading is left out,
// as the new block has one of its own; the order of the pieces is kept.
void VocabularyPageView::collapsing(QWidget* was, QWidget& block, QVBoxLayout& stack) {
    if (!was) return;
    for (auto* piece : was->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (dynamic_cast<Disclosure*>(piece) || !piece->isVisibleTo(was)) continue;
        piece->setParent(&block);
        stack.addWidget(piece);
        // setParent has hidden the piece; without this it would vanish at once instead of fading.
        piece->show();
        fadeOutAndDelete(*piece, DS::Motion::smooth);
    }
}

// Makes one cell of the grid, called by AdaptiveGrid::make when the cell is wanted. The labels
// stay on one line, since the grid takes the cell's height from its size hint.
QWidget* VocabularyPageView::phraseCell(const PhraseGroup& group, bool adopted, QWidget* parent) {
    auto* cell = new Plate(10, DS::ink08, appearance_, parent);
    cell->setObjectName(QStringLiteral("phraseCell"));
    auto* cellColumn = column(cell, 4);
    cellColumn->setContentsMargins(12, 8, 12, 8);
    cellColumn->addWidget(text(appearance_, phraseContext(group.phrase, adopted), qFont(DS::Font::caption),
                               adopted ? DS::ink70 : DS::ink45, cell, false, "phraseCaption"));
    for (const auto& item : group.items) {
        auto* line = row(4);
        line->addWidget(text(appearance_, item.word, weighted(DS::Font::body, QFont::DemiBold), DS::ink100, cell, false, "word"));
        line->addStretch(1);
        auto* remove = new SymbolButton(Symbol::xmark, 9, DS::ink45, DS::ink08, 20, appearance_, cell);
        remove->setHoverScale(1.18);
        remove->setObjectName(QStringLiteral("removeWord"));
        remove->setToolTip(qText(removeTooltip(item)));
        // Only asks for the removal: the question appears when setSection brings the item back as
        // pending. The item is copied, as the group belongs to the maker, which is gone by then.
        QObject::connect(remove, &QAbstractButton::clicked, remove, [this, item] { acts_.requestRemoval(item); });
        line->addWidget(remove);
        cellColumn->addLayout(line);
    }
    cellColumn->addStretch(1); // a cell lower than its row keeps its words under the caption
    return cell;
}

QWidget* VocabularyPageView::digest(const InsightSet& set) {
    // The two empty forms return a plain card under another object name, which tells cardsLeaving
    // at the next draw that there are no cluster cards to fade.
    switch (section_.digest(set)) {
    case SuggestionsForm::learning:
        return emptyCard("learning", "Velmora is learning your style",
                         "Keep dictating and we'll surface a few sharper words you can grow into.");
    case SuggestionsForm::allCaughtUp:
        return emptyCard("allCaughtUp", "You're all caught up",
                         "You've worked through your current suggestions. New ones appear automatically as you keep "
                         "dictating \u2014 about every 1,500 words. Your words above keep being tracked in the meantime.");
    case SuggestionsForm::clusters: break;
    }
    auto* block = new QWidget(content_);
    block->setObjectName(QStringLiteral("suggestions"));
    auto* stack = column(block, 12);
    stack->addWidget(smallLabel(appearance_, "Suggestions", block));
    for (const auto& cluster : section_.visibleClusters()) {
        // The picks were filled by setSection for every visible cluster, so the lookup finds an
        // entry and adds none.
        ClusterCardView view{cluster, section_.busy(cluster.id), picks_[cluster.id]};
        // At most three examples count towards the estimate: a cluster with five is expected to be
        // 300 + 390 = 690 high and to cost 34.
        const int examples = int(std::min<std::size_t>(cluster.examples.size(), 3));
        auto* holder = new LazyCard(
            300 + 130 * examples, 16 + 6 * examples,
            [this, view = std::move(view)](QWidget* parent) { return clusterCard(view, parent); }, block);
        holder->setProperty(kCardID, qText(cluster.id));
        stack->addWidget(holder);
    }
    // Comes after the loop, because the cards just added tell which of the old ones stay.
    cardsLeaving(blocks_[VocabularyBlock::suggestions], *block, *stack);
    return block;
}

// Draws the card for one state: while it is busy the options are disabled and dimmed, and a
// "Saving" line takes the place of the buttons and their hint. The handlers capture the cluster by
// value, since both the view and the section it came from may be replaced while they run.
QWidget* VocabularyPageView::clusterCard(const ClusterCardView& view, QWidget* parent) {
    const auto& cluster = view.cluster;
    auto* plate = card(appearance_, parent, "clusterCard");
    auto* stack = column(plate, 12, 16);
    auto* header = new QVBoxLayout();
    header->setSpacing(2);
    header->addWidget(text(appearance_, view.title(), qFont(DS::Font::title), DS::ink100, plate, true, "clusterTitle"));
    header->addWidget(text(appearance_, view.occurrenceLabel(), qFont(DS::Font::caption), DS::ink45, plate, true, "occurrences"));
    stack->addLayout(header);
    if (!cluster.rationale.empty())
        stack->addWidget(text(appearance_, cluster.rationale, qFont(DS::Font::callout), DS::ink70, plate, true, "rationale"));
    if (!cluster.suggested.empty()) {
        auto* options = new QVBoxLayout();
        options->setSpacing(4);
        options->addWidget(smallLabel(appearance_, view.optionsLabel(), plate, "optionsLabel"));
        auto* box = new Plate(10, DS::ink08, appearance_, plate);
        box->setObjectName(QStringLiteral("optionBox"));
        auto* rows = column(box, 0);
        for (const auto& option : cluster.suggested) {
            auto* optionRow = new OptionRow(view, option, appearance_, box);
            optionRow->setEnabled(!view.busy);
            QObject::connect(optionRow, &QAbstractButton::clicked, optionRow, [this, cluster, option] {
                // Made anew from the page's present picks, as the toggle has to start from these
                // and not from the state the card was drawn with. The view applies the rule for
                // one or several picks.
                ClusterCardView card{cluster, section_.busy(cluster.id), picks_[cluster.id]};
                card.toggle(option);
                picks_[cluster.id] = card.selected;
                // The changed picks make unchanged() answer false for the suggestions, so this
                // block is drawn again while the others can stay.
                rebuild();
            });
            rows->addWidget(optionRow);
            // A rule goes between the rows but not after the last. The comparison is by value, so
            // it counts on the options being distinct.
            if (option != cluster.suggested.back()) rows->addWidget(new Rule(DS::ink08, Qt::Horizontal, appearance_, box));
        }
        if (view.busy) {
            // Dims the box with everything in it in one go. setGraphicsEffect gives the effect to
            // the box.
            auto* dim = new QGraphicsOpacityEffect(box);
            dim->setOpacity(0.5);
            box->setGraphicsEffect(dim);
        }
        options->addWidget(box);
        if (view.multiple())
            options->addWidget(text(appearance_, "Using different words keeps your writing fresh \u2014 variety is the goal.",
                                    qFont(DS::Font::caption), DS::ink45, plate, true, "varietyHint"));
        stack->addLayout(options);
    }
    if (const auto examples = view.beforeAfterExamples(); !examples.empty()) {
        auto* section = new QVBoxLayout();
        section->setSpacing(8);
        section->addWidget(smallLabel(appearance_, view.examplesLabel(), plate, "examplesLabel"));
        for (const auto& example : examples) {
            auto* inset = new Plate(10, std::nullopt, appearance_, plate);
            inset->setObjectName(QStringLiteral("beforeAfter"));
            auto* lines = column(inset, 8, 12);
            // Captures by reference, so it serves only within this turn of the loop; `lines` and
            // `inset` belong to the current example.
            const auto addLine = [&](const BeforeAfterExample::Line& line, const char* name) {
                auto* pair = new QVBoxLayout();
                pair->setSpacing(3);
                pair->addWidget(smallLabel(appearance_, line.tag, inset));
                auto* sentence = new EmphasisText(line.text, appearance_, inset);
                sentence->setObjectName(QString::fromLatin1(name));
                pair->addWidget(sentence);
                lines->addLayout(pair);
            };
            addLine(example.before(), "youSaid");
            lines->addWidget(new Rule(DS::ink08, Qt::Horizontal, appearance_, inset));
            addLine(example.after(), "couldBe");
            section->addWidget(inset);
        }
        stack->addLayout(section);
    }
    auto* actions = new QVBoxLayout();
    actions->setSpacing(4);
    actions->setContentsMargins(0, 2, 0, 0);
    auto* buttons = row(12);
    if (view.busy) {
        auto* saving = row(8);
        saving->addWidget(new Spinner(appearance_, plate));
        saving->addWidget(text(appearance_, "Saving\u2026", qFont(DS::Font::caption), DS::ink45, plate, false, "saving"));
        buttons->addLayout(saving);
    } else {
        auto* commit = new InkButton(view.commitLabel(), appearance_, plate);
        commit->setHoverScale(1.05);
        commit->setObjectName(QStringLiteral("commit"));
        // With no option picked there is nothing to commit. A toggle redraws the card, so this is
        // worked out again after each pick.
        commit->setEnabled(!view.selected.empty());
        QObject::connect(commit, &QAbstractButton::clicked, commit, [this, cluster] {
            // A copy: the commit redraws the view, which renews the picks.
            const auto words = picks_[cluster.id];
            acts_.commit(cluster, words);
        });
        buttons->addWidget(commit);
        auto* dismiss = new HairlineButton("Dismiss", appearance_, plate);
        dismiss->setHoverScale(1.05);
        dismiss->setObjectName(QStringLiteral("dismiss"));
        QObject::connect(dismiss, &QAbstractButton::clicked, dismiss, [this, cluster] { acts_.dismiss(cluster); });
        buttons->addWidget(dismiss);
    }
    buttons->addStretch(1);
    actions->addLayout(buttons);
    // Left out while saving, as the button it explains is not there either.
    if (!view.busy)
        actions->addWidget(text(appearance_,
                                "Committing adds this to \u201CYour words\u201D above and earns points \u2014 then we bring it "
                                "back for review.",
                                qFont(DS::Font::caption), DS::ink45, plate, true, "commitHint"));
    stack->addLayout(actions);
    return plate;
}

// Serves the list without words and the two forms of the suggestions without clusters. The name
// identifies the form, also for cardsLeaving.
QWidget* VocabularyPageView::emptyCard(const char* name, const std::string& title, const std::string& body) {
    auto* plate = card(appearance_, content_, name);
    auto* stack = column(plate, 6, 16);
    stack->addWidget(text(appearance_, title, weighted(DS::Font::body, QFont::DemiBold), DS::ink100, plate, false, "emptyTitle"));
    stack->addWidget(text(appearance_, body, qFont(DS::Font::callout), DS::ink45, plate, true, "emptyBody"));
    return plate;
}

// Its texts are constant, so unchanged() keeps it for as long as the section lists it.
QWidget* VocabularyPageView::loadingCard() {
    auto* plate = card(appearance_, content_, "loading");
    auto* line = new QHBoxLayout(plate);
    line->setContentsMargins(16, 16, 16, 16);
    line->setSpacing(12);
    line->addWidget(new Spinner(appearance_, plate));
    line->addWidget(text(appearance_, "Looking at how you write\u2026", qFont(DS::Font::callout), DS::ink45, plate));
    line->addStretch(1);
    return plate;
}


} // namespace scrivet
