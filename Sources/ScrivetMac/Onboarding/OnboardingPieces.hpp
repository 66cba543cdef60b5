#pragma once
// The drawing pieces onboarding's screens share: a centred column with flexible space, wrapped text in
// an ink tone, the card behind a group, a symbol in a circle that turns into a check mark
// (PermissionGlyph), the granted badge (GrantedTick), and one key cap (KeyCap). Colours resolve from
// the Appearance seam at every paint. Only widget sources include this header.
//
// Thread safety: main thread only.

#include "ScrivetMac/DesignSystem/MotionValue.hpp"
#include "ScrivetMac/DesignSystem/DS.hpp"
#include "ScrivetMac/DesignSystem/DSSymbols.hpp"

#include <QtWidgets/QWidget>

#include <string>
#include <string_view>

class QBoxLayout;
class QLabel;
class QPainter;
class QVBoxLayout;

namespace scrivet {

class Appearance;

// A vertical column of `parent` without margins or spacing of its own.
QVBoxLayout* screenColumn(QWidget& parent);
// The width of a screen's column: the window's less its 40-point insets.
inline constexpr int screenWidth = 440;
// Text in `font` and `tone`, centred (or leading) and wrapped to as many lines as it needs in `width`
// points (0: the column's width), as high as its lines.
QLabel* inkText(std::string_view text, const FontToken& font, InkTone tone, bool centred, int width,
                const Appearance& appearance, QWidget* parent);
// Replaces a wrapped text's words; its height follows.
void setInkText(QLabel& label, std::string_view text);
// A badge's disc: the circle in `rect` filled with ink08.
void paintBadgeDisc(QPainter& painter, const QRectF& rect, ColorScheme scheme);
// Adds `widget` centred to `column`, `above` points below what came before.
void addCentred(QBoxLayout& column, QWidget* widget, int above);

// A card: a rounded rectangle filled with ink05 and outlined inside its edge in ink10 (or `stroke`).
class OnboardingCard final : public QWidget {
public:
    OnboardingCard(double cornerRadius, const Appearance& appearance, QWidget* parent);
    void setStroke(InkTone stroke);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double cornerRadius_;
    InkTone stroke_ = DS::ink10;
    const Appearance& appearance_;
};

// An 84-point circle in ink05 outlined in ink10, holding `symbol` at 30 points (0.96 of its size) or,
// once granted, the check mark at full size.
class PermissionGlyph final : public QWidget {
public:
    static constexpr int diameter = 84;
    PermissionGlyph(Symbol symbol, bool granted, const Appearance& appearance, QWidget* parent);
    void setGranted(bool granted);
    bool granted() const { return granted_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Symbol symbol_;
    bool granted_;
    const Appearance& appearance_;
    Animated<double> scale_{*this, granted_ ? 1.0 : 0.96};
};

// The small badge of a granted permission: a check mark and `label` on an ink08 capsule.
class GrantedTick final : public QWidget {
public:
    GrantedTick(std::string_view label, const Appearance& appearance, QWidget* parent);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
    const Appearance& appearance_;
};

// One key cap: its label centred in a 44-point square (72 points wide when wide, wider when the label
// needs it) on an ink05 plate outlined in ink14, with a faint shadow under it.
class KeyCap final : public QWidget {
public:
    KeyCap(std::string_view label, bool wide, const Appearance& appearance, QWidget* parent);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
    bool wide_;
    const Appearance& appearance_;
};

} // namespace scrivet
