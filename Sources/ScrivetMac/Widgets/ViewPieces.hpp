#pragma once
// Widget pieces every window shares: UTF-8 to Qt text, plain-text labels in a design font and an ink
// resolved at each draw, a text field, a symbol, a field's plate, the primary and the borderless
// buttons, the window background, and the centring and fronting of a window. Colours resolve from the
// Appearance seam when a piece paints, so a change of the desktop's scheme shows at the next paint; no
// piece bakes a colour into a style sheet or a palette when it is built. Only widget sources include
// this header.
//
// Thread safety: main thread only.

#include "ScrivetMac/DesignSystem/DS.hpp"
#include "ScrivetMac/DesignSystem/DSSymbols.hpp"
#include "ScrivetMac/DesignSystem/MotionValue.hpp"

#include <QtCore/QPointF>
#include <QtCore/QString>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

class QWidget;

namespace scrivet {

class Appearance;

inline QString qText(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Shows the tooltip that `textAt` names for the pointer's place (an empty text hides a shown one); true
// when `event` asked for one.
bool answerToolTip(QWidget& widget, QEvent* event, const std::function<std::string_view(QPointF)>& textAt);

// The window background of each scheme, the same on every machine.
RGBA windowBackground(ColorScheme scheme);

// The heights a wrapped text measured at its last few widths. Layouts ask a text its height again and
// again while they settle, at a handful of widths; each is laid out once.
class MeasuredHeights {
public:
    template <class Measure>
    int at(int width, const Measure& measure) {
        for (std::size_t i = 0; i < count_; ++i)
            if (entries_[i].width == width) return entries_[i].height;
        const int height = measure(width);
        entries_[next_] = {width, height};
        next_ = (next_ + 1) % entries_.size();
        count_ = std::min(count_ + 1, entries_.size());
        return height;
    }
    void clear() { count_ = next_ = 0; }

private:
    struct Entry {
        int width = 0;
        int height = 0;
    };
    std::array<Entry, 4> entries_{};
    std::size_t count_ = 0;
    std::size_t next_ = 0;
};

// A plain-text label whose colour resolves per colour scheme at every draw: on one line, or wrapped at
// word boundaries once setWordWrap(true) is called (laid out and drawn as a QLabel draws plain text).
class InkLabel final : public QLabel {
public:
    InkLabel(const Appearance& appearance, InkTone tone, const QFont& font, QWidget* parent);

    // As QLabel measures, once per width for a text, a font and a wrapping.
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    const Appearance& appearance_;
    InkTone tone_;
    mutable QString measuredText_;
    mutable bool measuredWrap_ = false;
    mutable MeasuredHeights measured_;
};

// The colours of an InkField per scheme: its text, its placeholder and its background.
struct InkFieldColours {
    InkTone text;
    InkTone placeholder;
    InkTone base;
};

// A one-line text field whose colours resolve per colour scheme at every draw (its palette is set
// from the Appearance seam just before it paints).
class InkField final : public QLineEdit {
public:
    InkField(const InkFieldColours& colours, const Appearance& appearance, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InkFieldColours colours_;
    const Appearance& appearance_;
};

// A symbol of the design system in `tone`, `size` points high.
class SymbolIcon final : public QWidget {
public:
    SymbolIcon(Symbol symbol, double size, InkTone tone, const Appearance& appearance, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Symbol symbol_;
    double size_;
    InkTone tone_;
    const Appearance& appearance_;
};

// A field's plate: a rounded rectangle filled with ink05 and outlined in ink10 inside its edge.
class FieldPlate final : public QWidget {
public:
    FieldPlate(double cornerRadius, const Appearance& appearance, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double cornerRadius_;
    const Appearance& appearance_;
};

// A line one pixel high across its width in ink10, the divider of a page's parts.
class InkDivider final : public QWidget {
public:
    InkDivider(const Appearance& appearance, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const Appearance& appearance_;
};

// The primary button drawn in InkButtonStyle, as large as its capsule.
class InkButton final : public QAbstractButton {
public:
    InkButton(std::string_view label, const Appearance& appearance, QWidget* parent);
    QSize sizeHint() const override;
    // Grows by `scale` about its centre under the pointer (HoverScale), keeping the room for it.
    void setHoverScale(double scale) { growth_.setScale(scale); }
    const HoverScaleValue* hoverScale() const { return growth_.value(); }
    // How far into its pressed look it is drawn (0 to 1), on the snappy spring.
    double pressLevel() const { return press_.value(); }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    const Appearance& appearance_;
    HoverGrowth growth_{*this};
    PressLevel press_{*this, DS::Motion::snappy};
};

// Makes `view` a window titled "Velmora" with a title bar and a close button only, kept when closed.
void makeVelmoraWindow(QWidget& view);

// A borderless button: its label alone in the callout font and `tone`, dimmed while pressed.
class TextButton final : public QAbstractButton {
public:
    TextButton(std::string_view label, InkTone tone, const Appearance& appearance, QWidget* parent);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InkTone tone_;
    const Appearance& appearance_;
};

// Centres the window on its screen, shows it and brings it to the front with the keyboard focus (on
// X11 the window manager is asked to activate it: _NET_ACTIVE_WINDOW); without `activate`, the focus
// stays where it is.
void centreAndFront(QWidget& window, bool activate = true);

} // namespace scrivet
