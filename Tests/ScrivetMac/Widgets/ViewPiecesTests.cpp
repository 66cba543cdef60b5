// The shared widget pieces offscreen: each follows a switch of the desktop's colour scheme at its next
// paint (the fill of a field and of a plate read back as the dark colours), a wrapped label draws on
// as many lines as it is laid out for, and the pieces side by side against their reference renderings
// in both schemes (Scripts/update-snapshots writes them).

#include "ScrivetMac/Widgets/ViewPieces.hpp"
#include "ScrivetMac/Widgets/ViewTesting.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "Support/FakeAppearance.hpp"
#include "Support/WidgetSnapshots.hpp"

#include <gtest/gtest.h>

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include <functional>
#include <memory>

namespace scrivet {
namespace {

constexpr InkFieldColours fieldColours{DS::ink, DS::ink28, {{1, 1, 1, 1}, {0.12, 0.12, 0.12, 1}}};

// A piece at the size it asks for (a symbol's is fixed).
std::unique_ptr<QWidget> sized(QWidget* piece) {
    if (piece->sizeHint().isValid()) piece->resize(piece->sizeHint());
    return std::unique_ptr<QWidget>(piece);
}

std::unique_ptr<QWidget> inkLabel(const Appearance& appearance, bool wrapped) {
    auto* label = new InkLabel(appearance, DS::ink45, qFont(DS::Font::body), nullptr);
    label->setText(QStringLiteral("Speak wherever you can type, in any application you use"));
    label->setWordWrap(wrapped);
    label->resize(wrapped ? QSize(160, label->heightForWidth(160)) : label->sizeHint());
    return std::unique_ptr<QWidget>(label);
}

std::unique_ptr<QWidget> inkField(const Appearance& appearance, const char* text) {
    auto* field = new InkField(fieldColours, appearance, nullptr);
    field->setPlaceholderText(QStringLiteral("you@example.com"));
    field->setText(QString::fromUtf8(text));
    field->setFont(qFont(DS::Font::body));
    field->resize(200, 30);
    return std::unique_ptr<QWidget>(field);
}

TEST(ViewPiecesTest, EachPieceFollowsTheDesktopIntoTheDarkScheme) {
    testsupport::offscreenApplication();
    const struct {
        const char* piece;
        test::ViewMaker make;
    } pieces[] = {
        {"label", [](const Appearance& a) { return inkLabel(a, false); }},
        {"wrapped label", [](const Appearance& a) { return inkLabel(a, true); }},
        {"field with text", [](const Appearance& a) { return inkField(a, "Zoë O'Brien"); }},
        {"field with its placeholder", [](const Appearance& a) { return inkField(a, ""); }},
        {"text button", [](const Appearance& a) { return sized(new TextButton("Use a different email", DS::accent, a, nullptr)); }},
        {"ink button", [](const Appearance& a) { return sized(new InkButton("Continue", a, nullptr)); }},
        {"symbol", [](const Appearance& a) { return sized(new SymbolIcon(Symbol::checkmarkCircleFill, 16, DS::ink, a, nullptr)); }},
        {"field plate", [](const Appearance& a) {
             auto plate = std::make_unique<FieldPlate>(10, a, nullptr);
             plate->resize(120, 40);
             return std::unique_ptr<QWidget>(std::move(plate));
         }},
    };
    for (const auto& c : pieces) EXPECT_TRUE(test::followsASwitchToDark(c.make)) << c.piece;
}

// The fills read back after the switch are the dark scheme's, not the light ones the pieces were built in.
TEST(ViewPiecesTest, FillsReadBackInTheDarkSchemeAfterTheSwitch) {
    testsupport::offscreenApplication();
    testsupport::FakeAppearance desktop;
    FieldPlate plate(10, desktop, nullptr);
    plate.resize(120, 40);
    const auto field = inkField(desktop, "");
    testsupport::renderWidget(plate, 1);
    testsupport::renderWidget(*field, 1);
    desktop.scheme = ColorScheme::dark;
    // Compared premultiplied: a faint fill keeps little of its colour's precision.
    const auto near = [](QColor drawn, QColor expected) {
        const QRgb a = qPremultiply(drawn.rgba()), e = qPremultiply(expected.rgba());
        return std::abs(qRed(a) - qRed(e)) <= 1 && std::abs(qGreen(a) - qGreen(e)) <= 1 &&
               std::abs(qBlue(a) - qBlue(e)) <= 1 && std::abs(qAlpha(a) - qAlpha(e)) <= 1;
    };
    const QColor plateFill = testsupport::renderWidget(plate, 1).pixelColor(60, 20);
    EXPECT_TRUE(near(plateFill, qColor(DS::ink05, ColorScheme::dark))) << plateFill.name(QColor::HexArgb).toStdString();
    // Right of the placeholder, inside the frame: the field's background.
    const QColor base = testsupport::renderWidget(*field, 1).pixelColor(185, 15);
    EXPECT_TRUE(near(base, qColor(fieldColours.base, ColorScheme::dark))) << base.name(QColor::HexArgb).toStdString();
}

// Ink on the rows under the first line: a wrapped label draws every line it asked room for.
TEST(ViewPiecesTest, WrappedLabelDrawsEveryLineItIsLaidOutFor) {
    testsupport::offscreenApplication();
    testsupport::FakeAppearance appearance;
    const auto label = inkLabel(appearance, true);
    const int lineHeight = label->fontMetrics().height();
    ASSERT_GE(label->height(), 3 * lineHeight) << "the text wraps to three lines or more at 160 points";
    const QImage image = testsupport::renderWidget(*label, 1);
    const auto inkedRows = [&](int top, int bottom) {
        int rows = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 0) {
                    ++rows;
                    break;
                }
        return rows;
    };
    EXPECT_GT(inkedRows(0, lineHeight), 0);
    EXPECT_GT(inkedRows(2 * lineHeight, label->height()), 0) << "the third line is drawn";
}

// The pieces side by side, as a window shows them.
std::unique_ptr<QWidget> piecesSheet(const Appearance& appearance) {
    auto sheet = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(sheet.get());
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto* title = new InkLabel(appearance, DS::ink100, qFont(DS::Font::title), sheet.get());
    title->setText(QStringLiteral("What should we call you?"));
    column->addWidget(title);
    auto* line = new InkLabel(appearance, DS::ink45, qFont(DS::Font::callout), sheet.get());
    line->setWordWrap(true);
    line->setText(QStringLiteral("Velmora listens only while you dictate, and types your words where you are."));
    column->addWidget(line);
    auto* plate = new FieldPlate(10, appearance, sheet.get());
    auto* inset = new QHBoxLayout(plate);
    inset->setContentsMargins(12, 10, 12, 10);
    auto* name = new InkField({DS::ink100, DS::ink28, {{0, 0, 0, 0}, {0, 0, 0, 0}}}, appearance, plate);
    name->setFrame(false);
    name->setFont(qFont(DS::Font::body));
    name->setText(QStringLiteral("Zoë-Anne O'Brien"));
    inset->addWidget(name);
    column->addWidget(plate);
    auto* email = new InkField(fieldColours, appearance, sheet.get());
    email->setFont(qFont(DS::Font::body));
    email->setPlaceholderText(QStringLiteral("you@example.com"));
    email->setFixedSize(240, 30);
    column->addWidget(email, 0, Qt::AlignHCenter);
    auto* row = new QHBoxLayout;
    row->addWidget(new SymbolIcon(Symbol::checkmarkCircleFill, 16, DS::ink, appearance, sheet.get()));
    row->addWidget(new TextButton("Skip", DS::ink45, appearance, sheet.get()));
    row->addStretch();
    auto* disabled = new InkButton("Verify", appearance, sheet.get());
    disabled->setEnabled(false);
    row->addWidget(disabled);
    row->addWidget(new InkButton("Continue", appearance, sheet.get()));
    column->addLayout(row);
    sheet->setFixedWidth(360);
    column->activate();
    sheet->setFixedHeight(column->heightForWidth(360));
    return sheet;
}

// Drawn over the window background of its scheme, as the windows draw them.
class SheetWindow final : public QWidget {
public:
    explicit SheetWindow(const Appearance& appearance) : appearance_(appearance) {
        QWidget* sheet = piecesSheet(appearance).release();
        sheet->setParent(this);
        setFixedSize(sheet->size());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), qColor(windowBackground(appearance_.colorScheme())));
    }

private:
    const Appearance& appearance_;
};

// The label keeps the heights it measured, but a change of text, font, margins or wrapping measures
// anew: the height it answers is the one a fresh label of the same text answers.
TEST(ViewPiecesTest, WrappedLabelAnswersTheHeightOfWhatItNowShows) {
    testsupport::offscreenApplication();
    testsupport::FakeAppearance appearance;
    const auto label = inkLabel(appearance, true);
    const auto fresh = [&] {
        auto* copy = static_cast<InkLabel*>(inkLabel(appearance, true).release());
        copy->setText(static_cast<InkLabel&>(*label).text());
        copy->setFont(label->font());
        copy->setContentsMargins(label->contentsMargins());
        copy->setWordWrap(static_cast<InkLabel&>(*label).wordWrap());
        return std::unique_ptr<QWidget>(copy);
    };
    auto& ink = static_cast<InkLabel&>(*label);
    const struct {
        const char* change;
        std::function<void()> apply;
    } changes[] = {
        {"a longer text", [&] { ink.setText(ink.text() + QStringLiteral(", from São Paulo to Kraków and back again")); }},
        {"a larger font", [&] { ink.setFont(qFont(DS::Font::title)); }},
        {"margins", [&] { ink.setContentsMargins(0, 6, 0, 6); }},
        {"one line", [&] { ink.setWordWrap(false); }},
    };
    for (const auto& change : changes) {
        const int before = ink.heightForWidth(160);
        change.apply();
        const int after = ink.heightForWidth(160);
        EXPECT_EQ(after, fresh()->heightForWidth(160)) << change.change;
        EXPECT_NE(after, before) << change.change;
    }
}

TEST(ViewPiecesTest, CentreAndFrontBringsBackAMinimisedWindowEachTime) {
    testsupport::offscreenApplication();
    QWidget window;
    window.resize(200, 100);
    for (int round = 0; round < 2; ++round) {
        window.showMinimized();
        ASSERT_TRUE(window.isMinimized()) << round;
        centreAndFront(window);
        EXPECT_FALSE(window.isMinimized()) << round;
        EXPECT_TRUE(window.isVisible()) << round;
    }
}

TEST(WidgetPiecesReferenceRenderings, BothSchemes) {
    testsupport::offscreenApplication();
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        testsupport::FakeAppearance appearance;
        appearance.scheme = scheme;
        SheetWindow window(appearance);
        const std::string name = scheme == ColorScheme::dark ? "pieces-dark" : "pieces-light";
        EXPECT_TRUE(testsupport::matchesSnapshot(window, SCRIVET_WIDGETS_SNAPSHOTS, name, 1.0));
    }
}

} // namespace
} // namespace scrivet
