#pragma once
// The symbols the views name, drawn as our own QPainter paths so that they look the same on every
// machine: a filled path in a box of `size` × `size` points centred on the origin (size is the point
// size a text symbol would have). The line symbols (the dashboard's section icons) are outlines of
// strokes 1.5 points wide at 13 points, scaled with the size. Only widget sources include this header
// (it pulls in Qt Gui).

#include <QtGui/QColor>
#include <QtGui/QPainterPath>
#include <QtCore/QPointF>

#include <optional>
#include <string_view>

class QPainter;

namespace scrivet {

enum class Symbol {
    micFill,
    stopFill,
    checkmark,
    docOnClipboardFill,
    exclamationmarkTriangle,
    exclamationmarkTriangleFill,
    wandAndStars,
    checkmarkCircleFill,
    // The Slate's formatting buttons.
    checklist,  // two ticked rows and their lines
    listBullet, // three dots and their lines
    listNumber, // the numerals 1, 2 and 3 as strokes, and their lines
    number,     // the number sign
    // The dashboard's sections.
    squareGrid2x2,        // four rounded cells
    squareAndPencil,      // a rounded sheet and a pencil's diagonal
    characterBookClosed,  // a book with an "A"
    target,               // three rings
    clockArrowCirclepath, // an open arc round the clock's hands
    gearshape,            // a ring, its hub and eight teeth
    // The Slate's controls: outlines of strokes like the sections' icons, the filled pin and the bold
    // plus and cross.
    sidebarLeft,     // a window with its left column
    magnifyingglass, // a lens and its handle
    pin,             // a pin's head and needle
    pinFill,
    archivebox,      // a lid over a box with its slot
    trayAndArrowUp,  // a tray and an arrow leaving it
    tray,            // an open tray
    folder,          // a folder with its tab
    folderBadgePlus, // a folder and a plus
    docOnDoc,        // two sheets
    arrowUturnBackward, // a hook turning back
    plus,
    xmark,
    // The dictionary's rows, badges and search field.
    pencil,          // a pencil on the diagonal, its tip down-left
    trash,           // a bin with its lid and two ribs
    waveform,        // five bars of a sound wave
    sparkles,        // a large and two small four-pointed stars
    personFill,      // a head over shoulders
    arrowRight,      // a shaft and its head
    xmarkCircleFill, // a disc with a cross cut out
    // The history's rows and toolbar.
    arrowClockwise,           // an open circle turning clockwise, with its head
    arrowTriangle2Circlepath, // two half circles chasing each other
    clock,                    // a ring and two hands
    playFill,                 // a triangle pointing right
    pauseFill,                // two bars
    externaldrive,            // a flat box with its light
    // Onboarding's screens.
    keyboard,                 // a keyboard's outline, two rows of keys and the space bar
    personCropCircle,         // a head and shoulders inside a ring
    menubarArrowUpRectangle,  // a screen with its menu bar and an arrow pointing up at it
    // The vocabulary coaching page.
    chevronRight,          // an open angle pointing right
    questionmarkCircle,    // a ring round a question mark
    infoCircle,            // a ring round an "i"
    checkmarkSealFill,     // a scalloped seal with a tick cut out
    flameFill,             // a flame with its tip up
    trophyFill,            // a cup with handles on its stem and foot
    starFill,              // a five-pointed star
    square,                // an empty rounded box
    checkmarkSquareFill,   // a filled rounded box with a tick cut out
    circle,                // an empty ring
    largecircleFillCircle, // a ring round a disc
    // Toasts and buttons elsewhere.
    eyeSlash,         // an eye crossed out
    textCursor,       // an I-beam
    power,            // a ring open at the top and its stroke
    trayAndArrowDown, // a tray and an arrow coming into it
};

// The symbol a view names ("mic.fill", "checkmark", ...); absent for a name we do not draw.
std::optional<Symbol> symbolNamed(std::string_view name);
// The same, or else the name's filled form ("doc.on.clipboard" drawn as "doc.on.clipboard.fill"): how
// a toast or a panel finds its symbol. Absent for a name drawn in neither form.
std::optional<Symbol> symbolOrFilled(std::string_view name);

QPainterPath symbolPath(Symbol symbol, double size);
void paintSymbol(QPainter& painter, Symbol symbol, const QPointF& centre, double size, const QColor& color);

} // namespace scrivet
