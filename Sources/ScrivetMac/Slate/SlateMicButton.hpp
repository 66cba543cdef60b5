#pragma once
// The note body's dictation button: a microphone that starts a hands-free take into the note, and a
// stop square while a take into the Slate is recording (for any note: pressing it stops that take).
// Its look per state is a pure value (SlateMicButton::look); SlateSymbolButton draws it and the
// toolbar's formatting buttons alike: a symbol in a 26 × 24 rounded tile with a hairline border,
// grown by 8 % while hovered unless the desktop asks for less motion.
//
// Thread safety: main thread only.

#include "ScrivetMac/DesignSystem/DS.hpp"
#include "ScrivetMac/DesignSystem/DSSymbols.hpp"

#include <QtWidgets/QAbstractButton>

#include <string_view>

namespace scrivet {

class Appearance;

struct SlateButtonLook {
    Symbol symbol = Symbol::micFill;
    double symbolSize = 12;
    InkTone symbolTone = DS::ink70;
    InkTone fill = DS::ink05;
    std::string_view help;
    bool operator==(const SlateButtonLook&) const = default;
};

class SlateSymbolButton : public QAbstractButton {
public:
    static constexpr int width = 26;
    static constexpr int height = 24;
    static constexpr double radius = 10;
    static constexpr double hoverScale = 1.08;

    SlateSymbolButton(const SlateButtonLook& look, const Appearance& appearance, QWidget* parent = nullptr);
    void setLook(const SlateButtonLook& look);
    const SlateButtonLook& look() const { return look_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    SlateButtonLook look_;
    const Appearance& appearance_;
    bool hovering_ = false;
};

class SlateMicButton final : public SlateSymbolButton {
public:
    // Recording: a take into the Slate is recording.
    static SlateButtonLook look(bool recording);

    explicit SlateMicButton(const Appearance& appearance, QWidget* parent = nullptr);
    void setRecording(bool recording);
    bool isRecording() const { return recording_; }

private:
    bool recording_ = false;
};

} // namespace scrivet
