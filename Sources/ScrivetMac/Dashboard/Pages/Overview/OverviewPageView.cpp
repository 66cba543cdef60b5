/*
 * Builds the overview page's widgets once and afterwards only refreshes them from an OverviewLook.
 * The constructor stacks the cards in a scrolling column, and the make functions store the labels,
 * rows and grid that display() later writes to, so they must all have run before the first
 * display(). Showing a look changes texts, fonts and visibility but creates no widgets; the recent
 * takes use a fixed set of slots that are shown or hidden. Colours are resolved from the shared
 * appearance at paint time, and clicks leave the page through the acts given at construction.
 */
#include "ScrivetMac/Dashboard/Pages/Overview/OverviewPageView.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/HairlineButton.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace scrivet {

// Text wrapped at word boundaries over at most `maxLines` lines, the last one elided when more
// follows. Its height follows its lines at the width it is given: a new width or text sets it again.
class ClampedText final : public QWidget {
public:
    // The appearance is kept by reference and must outlive the widget. maxLines must be at least
    // 1, since the cut happens on reaching line maxLines - 1, counted from 0.
    ClampedText(const Appearance& appearance, InkTone tone, const QFont& font, int maxLines, QWidget* parent)
        : QWidget(parent), appearance_(appearance), tone_(tone), maxLines_(maxLines) {
        // The font is set before the first fitHeight(), which measures with it.
        setFont(font);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        fitHeight();
    }

    void setText(const QString& text) {
        // The page redraws on many announcements that leave a take's text as it was; equal text
        // skips the new layout and repaint.
        if (text == text_) return;
        text_ = text;
        fitHeight();
        update();
    }
    QString text() const { return text_; }

protected:
    // Another width can wrap the text into another number of lines. fitHeight() may resize the
    // widget again from here, but it stops once the height matches.
    void resizeEvent(QResizeEvent*) override { fitHeight(); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(qColor(tone_, appearance_.colorScheme()));
        const QFontMetrics metrics(font());
        int y = 0;
        // Painting wraps through the same lines() that fitHeight() counts, so the rows drawn agree
        // with the height reserved. Both step by the font's line spacing.
        for (const auto& line : lines(width())) {
            painter.drawText(QRect(0, y, width(), metrics.lineSpacing()), Qt::AlignLeft | Qt::TextSingleLine, line);
            y += metrics.lineSpacing();
        }
    }

private:
    // The lines drawn at `width`: the text's own line breaks kept, the last line elided.
    std::vector<QString> lines(int width) const {
        std::vector<QString> out;
        if (text_.isEmpty() || width <= 0) return out;
        QString text = text_;
        text.replace(QLatin1Char('\n'), QChar::LineSeparator); // a layout breaks only at this one
        QTextLayout layout(text, font());
        QTextOption option;
        // Breaking anywhere is the fallback for a single word wider than the line, such as a long
        // path, which would otherwise run past the edge.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        // createLine() returns an invalid line once the text is used up. Each line needs its width
        // set before its length is read or the next line is made.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // With two lines allowed, this is reached on the second, when one is already stored.
            // Everything from its start to the end of the text is taken, not just what the layout
            // put on it, so that the ellipsis appears exactly when the rest does not fit.
            if (int(out.size()) == maxLines_ - 1) {
                // The last line holds the rest, cut to the width.
                const QString rest = text.mid(line.textStart()).simplified();
                // simplified() has turned the remaining line breaks into spaces, so the rest is
                // measured and drawn as one line; a rest that fits comes back unchanged.
                out.push_back(QFontMetrics(font()).elidedText(rest, Qt::ElideRight, width));
                break;
            }
            // Offsets from the layout index `text`, the copy it was built from. Trimming drops the
            // space or line separator at the wrap.
            out.push_back(text.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        return out;
    }

    // One line at least, so that a row keeps its place before its first width arrives.
    void fitHeight() {
        // An empty text or a width of 0 yields no lines, hence the minimum of one.
        const int count = std::max<int>(1, int(lines(width()).size()));
        const int height = count * QFontMetrics(font()).lineSpacing();
        // The minimum height is compared too, because a widget may happen to have the right height
        // without it having been fixed. Skipping an unchanged height avoids needless layout passes
        // and ends the round trip with resizeEvent().
        if (height != this->height() || minimumHeight() != height) setFixedHeight(height);
    }

    const Appearance& appearance_;
    InkTone tone_;
    int maxLines_;
    QString text_;
};

namespace {

constexpr double cardRadius = 16;

QFont boldFigures(double size) { return qFont(FontToken{size, FontWeight::bold}); }

InkLabel* labelStyled(std::string_view text, const Appearance& appearance, QWidget* parent) {
    auto* label = new InkLabel(appearance, DS::ink45, labelStyleFont(), parent);
    label->setText(labelStyleText(text));
    return label;
}

// A card: the plate and a column inside it with the given padding and spacing.
std::pair<FieldPlate*, QVBoxLayout*> card(const Appearance& appearance, int padding, int spacing, QWidget* parent) {
    // The column is created on the plate, so it becomes the plate's layout and is deleted with it;
    // callers only add contents and keep no ownership.
    auto* plate = new FieldPlate(cardRadius, appearance, parent);
    auto* column = new QVBoxLayout(plate);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);
    return {plate, column};
}

// A 1-point line in ink10 across its width.
class RecentDivider final : public QWidget {
public:
    RecentDivider(const Appearance& appearance, QWidget* parent) : QWidget(parent), appearance_(appearance) {
        // The height is fixed and the width expands, so the layout stretches the line across the
        // card without thickening it.
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), qColor(DS::ink10, appearance_.colorScheme()));
    }

private:
    const Appearance& appearance_;
};

} // namespace

OverviewHeatmapView::OverviewHeatmapView(const Appearance& appearance, QWidget* parent)
    : QWidget(parent), appearance_(appearance) {
    setObjectName(QStringLiteral("heatmap"));
    // The grid keeps the size given by setHeatmap() instead of stretching with its card.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void OverviewHeatmapView::setHeatmap(OverviewHeatmap heatmap) {
    // The sizes must be compared before the move replaces the old grid. Setting the size comes
    // after it, because sizeHint() reads the stored grid.
    const bool resized = heatmap.width() != heatmap_.width() || heatmap.height() != heatmap_.height();
    heatmap_ = std::move(heatmap);
    if (resized) {
        setFixedSize(sizeHint());
        updateGeometry();
    }
    // Repainted even at an unchanged size, since the words per day may differ in a grid of the
    // same shape.
    update();
}

QSize OverviewHeatmapView::sizeHint() const {
    // Rounded up so that a fractional cell or gap cannot cut off the last column or row. Twelve
    // full weeks at the default sizes take 165 by 95 points.
    return {int(std::ceil(heatmap_.width())), int(std::ceil(heatmap_.height()))};
}

void OverviewHeatmapView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const RGBA ink = DS::ink100.resolve(appearance_.colorScheme());
    for (std::size_t i = 0; i < heatmap_.cells.size(); ++i) {
        RGBA fill = ink;
        // The day's opacity scales the ink's own alpha rather than replacing it. `fill` is a fresh
        // copy for each square, so the factors do not build up along the grid.
        fill.alpha *= OverviewHeatmap::opacity(heatmap_.cells[i]);
        const QRectF square(heatmap_.x(i), heatmap_.y(i), heatmap_.cell, heatmap_.cell);
        painter.fillPath(roundedRectPath(square, OverviewHeatmap::cornerRadius), qColor(fill));
    }
}

OverviewPageView::OverviewPageView(const Appearance& appearance, Acts acts, QWidget* parent)
    : QWidget(parent), appearance_(appearance), acts_(std::move(acts)) {
    setObjectName(QStringLiteral("page.overview"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("overviewScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The column takes the viewport's width, which the wrapping texts need: with the horizontal
    // bar switched off, a wider column could not be scrolled into view.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Without its own fill the viewport lets the background drawn by the page's paintEvent() show
    // through.
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto* column = new QWidget(scroll);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(20, 12, 20, 12);
    stack->setSpacing(16);
    stack->addWidget(makePermissionCard(column));
    stack->addWidget(makeHero(column));
    stack->addWidget(makeTiles(column));
    stack->addWidget(makeActivityCard(column));
    stack->addWidget(makeRecentCard(column));
    // The stretch takes up spare height in a tall window, so the cards stay at the top at their
    // own heights.
    stack->addStretch(1);
    scroll->setWidget(column);
    column->setAutoFillBackground(false); // setWidget fills it from the palette; the page paints
    column_ = column;
}

// Laid out by hand instead of through card(), which makes a column: here the icon, the texts and
// the button stand side by side.
QWidget* OverviewPageView::makePermissionCard(QWidget* parent) {
    auto* plate = new FieldPlate(cardRadius, appearance_, parent);
    plate->setObjectName(QStringLiteral("permissionCard"));
    auto* row = new QHBoxLayout(plate);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    row->addWidget(new SymbolIcon(Symbol::exclamationmarkTriangle, 16, DS::ink70, appearance_, plate));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    const QFont title = qFont(FontToken{DS::Font::body.size, FontWeight::semibold});
    permissionTitle_ = new InkLabel(appearance_, DS::ink100, title, plate);
    permissionTitle_->setObjectName(QStringLiteral("permissionTitle"));
    texts->addWidget(permissionTitle_);
    permissionMessage_ = new InkLabel(appearance_, DS::ink45, qFont(DS::Font::callout), plate);
    permissionMessage_->setObjectName(QStringLiteral("permissionMessage"));
    permissionMessage_->setWordWrap(true);
    texts->addWidget(permissionMessage_);
    // The texts take the spare width, which pushes the button to the right edge and gives the
    // message room to wrap.
    row->addLayout(texts, 1);
    auto* finish = new HairlineButton(OverviewSection::finishSetupLabel, appearance_, plate);
    finish->setObjectName(QStringLiteral("finishSetup"));
    connect(finish, &QAbstractButton::clicked, this, [this] {
        // The act is looked up at the click, and an unset one makes the click do nothing. With the
        // page as the connection's context, the handler goes away with the page.
        if (acts_.finishSetup) acts_.finishSetup();
    });
    row->addWidget(finish);
    permissionCard_ = plate;
    return plate;
}

QWidget* OverviewPageView::makeHero(QWidget* parent) {
    auto [plate, column] = card(appearance_, 20, 4, parent);
    plate->setObjectName(QStringLiteral("hero"));
    // The fonts chosen here are those of the filled hero; display() swaps them when nothing has
    // been dictated.
    heroTitle_ = new InkLabel(appearance_, DS::ink100, boldFigures(34), plate);
    heroTitle_->setObjectName(QStringLiteral("heroTitle"));
    column->addWidget(heroTitle_);
    heroDetail_ = new InkLabel(appearance_, DS::ink45, qFont(DS::Font::callout), plate);
    heroDetail_->setObjectName(QStringLiteral("heroDetail"));
    heroDetail_->setWordWrap(true);
    column->addWidget(heroDetail_);
    return plate;
}

QWidget* OverviewPageView::makeTiles(QWidget* parent) {
    auto* tiles = new QWidget(parent);
    auto* row = new QHBoxLayout(tiles);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // Makes one tile and returns only its value label, the part display() rewrites; the label
    // below it is set once. The local `column` and `plate` belong to this tile, not to the page.
    const auto tile = [&](std::string_view label, const char* name) {
        auto [plate, column] = card(appearance_, 16, 2, tiles);
        auto* value = new InkLabel(appearance_, DS::ink100, boldFigures(22), plate);
        value->setObjectName(QString::fromLatin1(name));
        column->addWidget(value);
        column->addWidget(labelStyled(label, appearance_, plate));
        // Equal stretch factors divide the spare width evenly among the tiles.
        row->addWidget(plate, 1);
        return value;
    };
    words_ = tile(OverviewSection::wordsLabel, "wordsValue");
    wpm_ = tile(OverviewSection::wpmLabel, "wpmValue");
    streak_ = tile(OverviewSection::streakLabel, "streakValue");
    return tiles;
}

QWidget* OverviewPageView::makeActivityCard(QWidget* parent) {
    auto [plate, column] = card(appearance_, 16, 8, parent);
    plate->setObjectName(QStringLiteral("activity"));
    column->addWidget(labelStyled(OverviewSection::activityTitle, appearance_, plate));
    heatmap_ = new OverviewHeatmapView(appearance_, plate);
    column->addWidget(heatmap_);
    auto* caption = new InkLabel(appearance_, DS::ink45, qFont(DS::Font::caption), plate);
    // The caption uses the same constant that look() passes for the grid's cells, so changing the
    // number of weeks changes both together.
    caption->setText(qText("Last " + std::to_string(OverviewSection::heatmapWeeks) + " weeks"));
    column->addWidget(caption);
    return plate;
}

QWidget* OverviewPageView::makeRecentCard(QWidget* parent) {
    auto [plate, column] = card(appearance_, 16, 8, parent);
    plate->setObjectName(QStringLiteral("recent"));
    auto* header = new QHBoxLayout;
    header->addWidget(labelStyled(OverviewSection::recentTitle, appearance_, plate));
    header->addStretch(1);
    seeAll_ = new TextButton(OverviewSection::seeAllLabel, DS::ink70, appearance_, plate);
    seeAll_->setObjectName(QStringLiteral("seeAll"));
    connect(seeAll_, &QAbstractButton::clicked, this, [this] {
        if (acts_.seeAll) acts_.seeAll();
    });
    header->addWidget(seeAll_);
    column->addLayout(header);

    recentEmpty_ = new InkLabel(appearance_, DS::ink45, qFont(DS::Font::callout), plate);
    recentEmpty_->setObjectName(QStringLiteral("recentEmpty"));
    recentEmpty_->setText(qText(OverviewSection::recentEmpty));
    recentEmpty_->setWordWrap(true);
    recentEmpty_->setContentsMargins(0, 8, 0, 8);
    column->addWidget(recentEmpty_);

    // The rows sit tight under each other: the dividers between them, the rows' own padding around.
    auto* rows = new QVBoxLayout;
    rows->setSpacing(0);
    // Every slot is built up front, whether or not a take exists for it. display() fills the slots
    // by index, so takes beyond the number of slots would not be shown.
    for (std::size_t i = 0; i < recent_.size(); ++i) {
        auto& slot = recent_[i];
        // The first slot gets no divider, which is why display() tests the pointer before using
        // it.
        if (i > 0) {
            slot.divider = new RecentDivider(appearance_, plate);
            slot.divider->setObjectName(QStringLiteral("recentDivider%1").arg(i));
            rows->addWidget(slot.divider);
        }
        slot.row = new QWidget(plate);
        slot.row->setObjectName(QStringLiteral("recentRow%1").arg(i));
        auto* layout = new QVBoxLayout(slot.row);
        layout->setContentsMargins(0, 4, 0, 4);
        layout->setSpacing(2);
        // Two lines at most; the clamped text sets its own height, so a short take makes a shorter
        // row.
        slot.text = new ClampedText(appearance_, DS::ink100, qFont(DS::Font::callout), 2, slot.row);
        slot.text->setObjectName(QStringLiteral("recentText"));
        layout->addWidget(slot.text);
        slot.caption = new InkLabel(appearance_, DS::ink45, qFont(DS::Font::caption), slot.row);
        slot.caption->setObjectName(QStringLiteral("recentCaption"));
        layout->addWidget(slot.caption);
        rows->addWidget(slot.row);
    }
    column->addLayout(rows);
    return plate;
}

void OverviewPageView::paintEvent(QPaintEvent*) {
    // The page paints the window background itself, over its whole area, because the scroll area's
    // viewport and column are left unfilled.
    QPainter(this).fillRect(rect(), qColor(windowBackground(appearance_.colorScheme())));
}

void OverviewPageView::display(const OverviewLook& look) {
    // A hidden card takes no room in the column, so the hero moves up. Its labels keep their old
    // texts until a permission is missing again.
    permissionCard_->setVisible(look.permission.has_value());
    if (look.permission) {
        permissionTitle_->setText(qText(look.permission->title));
        permissionMessage_->setText(qText(look.permission->message));
    }

    // The fonts are changed only at the first display and when the hero turns from empty to filled
    // or back; the flag makes the first call style it whatever heroEmpty_ holds.
    if (!heroStyled_ || heroEmpty_ != look.heroEmpty) {
        heroStyled_ = true;
        heroEmpty_ = look.heroEmpty;
        heroTitle_->setFont(look.heroEmpty ? qFont(DS::Font::display) : boldFigures(34));
        heroDetail_->setFont(qFont(look.heroEmpty ? DS::Font::body : DS::Font::callout));
    }
    heroTitle_->setText(qText(look.heroTitle));
    heroDetail_->setText(qText(look.heroDetail));

    words_->setText(qText(look.words));
    wpm_->setText(qText(look.wpm));
    streak_->setText(qText(look.streak));
    heatmap_->setHeatmap(look.heatmap);

    seeAll_->setVisible(look.showsSeeAll);
    recentEmpty_->setVisible(look.recent.empty());
    for (std::size_t i = 0; i < recent_.size(); ++i) {
        auto& slot = recent_[i];
        // `shown` guards each read of look.recent[i]: the divider test stops at it, and the loop
        // moves on before the texts when the slot has no take.
        const bool shown = i < look.recent.size();
        slot.row->setVisible(shown);
        if (slot.divider) slot.divider->setVisible(shown && look.recent[i].dividerAbove);
        if (!shown) continue;
        slot.text->setText(qText(look.recent[i].text));
        slot.caption->setText(qText(look.recent[i].caption));
    }
    // Comes last, since the texts, fonts and visibility set above are what make the layouts stale.
    settle();
}

// The cards' layouts first, then the column's: a frame drawn before the event loop turns again (the
// window's first, a grab) shows the new contents in place.
void OverviewPageView::settle() {
    // The search goes through nested widgets as well, so layouts inside the cards and rows are
    // included. activate() redoes only a layout that has been invalidated.
    for (auto* layout : column_->findChildren<QLayout*>()) layout->activate();
    // The column's own layout is also among those found and may have run before its cards settled;
    // this further call places the cards by their final size hints.
    column_->layout()->activate();
}

} // namespace scrivet
