#include "ScrivetMac/Account/SignInView.hpp"

#include "Platform/Appearance/Appearance.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/DesignSystem/DSSymbols.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace scrivet {

namespace {

// Secondary text: the ink at the desktop's secondary opacity.
constexpr InkTone secondaryInk = {{0, 0, 0, 0.5}, {1, 1, 1, 0.55}};
constexpr FontToken footnote{10, FontWeight::medium};
constexpr FontToken titleFont{22, FontWeight::bold};
constexpr FontToken codeFont{18, FontWeight::semibold};

// A row of a symbol and a wrapping label, centred together; labels and rows span the column's width
// (the layouts align only the fixed-size pieces), so that a wrapped label's height is that of its
// width.
QWidget* symbolRow(Symbol symbol, double symbolSize, QLabel* label, InkTone tone, const Appearance& appearance,
                   QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addStretch();
    layout->addWidget(new SymbolIcon(symbol, symbolSize, tone, appearance, row), 0, Qt::AlignTop);
    label->setParent(row);
    label->setWordWrap(true);
    layout->addWidget(label);
    layout->addStretch();
    return row;
}

// A row's label as wide as its text on one line, up to the room beside the symbol: it wraps only when
// the text does not fit.
void setRowText(QLabel* label, const QString& text) {
    label->setText(text);
    const int room = SignInView::viewWidth - 2 * SignInView::padding - 24;
    label->setMinimumWidth(std::min(label->fontMetrics().horizontalAdvance(text) + 1, room));
}

QWidget* column(QWidget* parent, QVBoxLayout*& layout) {
    auto* widget = new QWidget(parent);
    layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(SignInView::spacing);
    return widget;
}

// The fields' colours: the ink on white, or on a near-black grey in the dark scheme.
constexpr InkFieldColours fieldColours{DS::ink, DS::ink28, {{1, 1, 1, 1}, {30 / 255.0, 30 / 255.0, 30 / 255.0, 1}}};

QLineEdit* field(std::string_view name, std::string_view placeholder, int width, int height, const FontToken& font,
                 const Appearance& appearance, QWidget* parent) {
    auto* edit = new InkField(fieldColours, appearance, parent);
    edit->setObjectName(qText(name));
    edit->setPlaceholderText(qText(placeholder));
    edit->setFixedSize(width, height);
    edit->setFont(qFont(font));
    return edit;
}

// A label in `tone`, resolved when it paints.
InkLabel* inkLabel(const FontToken& font, InkTone tone, const Appearance& appearance, QWidget* parent) {
    return new InkLabel(appearance, tone, qFont(font), parent);
}

} // namespace

std::string shownSignInError(std::string_view error) {
    if (Text::graphemeCount(error) <= SignInView::maxErrorCharacters) return std::string(error);
    return Text::graphemePrefix(error, SignInView::maxErrorCharacters) + "…";
}

SignInView::SignInView(SignInAuth& auth, const Appearance& appearance, std::function<void()> onSignedIn, QWidget* parent)
    : QWidget(parent), appearance_(appearance), model_(std::make_unique<SignInViewModel>(auth, std::move(onSignedIn))) {
    build();
    model_->setChangeHandler([this] { render(); });
    render();
}

SignInView::~SignInView() { model_->setChangeHandler({}); }

void SignInView::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);

    // Room for the mark (drawn by paintEvent with its shadow) and the 2 points below it.
    mark_ = new QWidget(this);
    mark_->setFixedSize(int(markSize), int(markSize) + 2);
    layout->addWidget(mark_, 0, Qt::AlignHCenter);

    auto* title = inkLabel(titleFont, DS::ink, appearance_, this);
    title->setText(qText(SignInText::title));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    auto* subtitle = inkLabel(DS::Font::callout, secondaryInk, appearance_, this);
    subtitle->setText(qText(SignInText::subtitle));
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    subtitle->setContentsMargins(0, 0, 0, 4);
    layout->addWidget(subtitle);

    notice_ = inkLabel(DS::Font::callout, DS::ink, appearance_, this);
    notice_->setObjectName("notice");
    notice_->setAlignment(Qt::AlignCenter);
    notice_->setWordWrap(true);
    layout->addWidget(notice_);

    QVBoxLayout* steps = nullptr;
    emailStep_ = column(this, steps);
    email_ = field("email", SignInText::emailPlaceholder, 280, 30, DS::Font::body, appearance_, emailStep_);
    steps->addWidget(email_, 0, Qt::AlignHCenter);
    send_ = new InkButton(SignInText::sendCode, appearance_, emailStep_);
    send_->setObjectName("sendCode");
    steps->addWidget(send_, 0, Qt::AlignHCenter);
    layout->addWidget(emailStep_);

    codeStep_ = column(this, steps);
    codeSent_ = inkLabel(DS::Font::callout, secondaryInk, appearance_, codeStep_);
    codeSent_->setObjectName("codeSent");
    codeSent_->setAlignment(Qt::AlignCenter);
    codeSent_->setWordWrap(true);
    steps->addWidget(codeSent_);
    code_ = field("code", SignInText::codePlaceholder, 160, 36, codeFont, appearance_, codeStep_);
    code_->setAlignment(Qt::AlignCenter);
    steps->addWidget(code_, 0, Qt::AlignHCenter);
    verify_ = new InkButton(SignInText::verify, appearance_, codeStep_);
    verify_->setObjectName("verify");
    steps->addWidget(verify_, 0, Qt::AlignHCenter);
    auto* different = new TextButton(SignInText::differentEmail, DS::accent, appearance_, codeStep_);
    different->setObjectName("differentEmail");
    steps->addWidget(different, 0, Qt::AlignHCenter);
    layout->addWidget(codeStep_);

    signedIn_ = inkLabel(DS::Font::body, DS::ink, appearance_, this);
    signedIn_->setObjectName("signedIn");
    confirmation_ = symbolRow(Symbol::checkmarkCircleFill, 16, signedIn_, DS::ink, appearance_, this);
    layout->addWidget(confirmation_);

    error_ = inkLabel(footnote, secondaryInk, appearance_, this);
    error_->setObjectName("error");
    error_->setAlignment(Qt::AlignCenter);
    errorLine_ = symbolRow(Symbol::exclamationmarkTriangle, 11, error_, secondaryInk, appearance_, this);
    layout->addWidget(errorLine_);

    connect(email_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->setEmail(text.toStdString()); });
    connect(email_, &QLineEdit::returnPressed, this, [this] { model_->submitEmail(); });
    connect(send_, &QAbstractButton::clicked, this, [this] { model_->pressSendCode(); });
    // The filter's write-back sets the text without an edit, so it does not run the filter again.
    connect(code_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (model_->setCode(text.toStdString())) code_->setText(QString::fromStdString(model_->code()));
    });
    connect(code_, &QLineEdit::returnPressed, this, [this] { model_->submitCode(); });
    connect(verify_, &QAbstractButton::clicked, this, [this] { model_->pressVerify(); });
    connect(different, &QAbstractButton::clicked, this, [this] { model_->useDifferentEmail(); });
}

void SignInView::render() {
    const auto step = model_->step();
    emailStep_->setVisible(step == SignInStep::email);
    codeStep_->setVisible(step == SignInStep::code);
    confirmation_->setVisible(step == SignInStep::confirmation);
    // A new step's field takes the keyboard, so the code can be typed as soon as it is asked for.
    if (step != shownStep_) {
        shownStep_ = step;
        if (step == SignInStep::email) email_->setFocus(Qt::OtherFocusReason);
        if (step == SignInStep::code) code_->setFocus(Qt::OtherFocusReason);
    }
    send_->setEnabled(model_->canSendCode());
    verify_->setEnabled(model_->canVerify());
    codeSent_->setText(QString::fromStdString(model_->codeSentLine()));
    setRowText(signedIn_, QString::fromStdString(model_->signedInLine()));
    const auto& notice = model_->noticeLine();
    notice_->setVisible(notice.has_value());
    notice_->setText(notice ? QString::fromStdString(*notice) : QString());
    const auto& error = model_->errorLine();
    errorLine_->setVisible(error.has_value());
    setRowText(error_, error ? QString::fromStdString(shownSignInError(*error)) : QString());
    // The fields show the model's texts (the same unless the model changed them).
    if (email_->text().toStdString() != model_->email()) email_->setText(QString::fromStdString(model_->email()));
    if (code_->text().toStdString() != model_->code()) code_->setText(QString::fromStdString(model_->code()));
    // A fixed width; the height follows the step's content.
    setFixedWidth(viewWidth);
    auto* column = layout();
    column->activate();
    setFixedHeight(column->hasHeightForWidth() ? column->heightForWidth(viewWidth) : column->sizeHint().height());
    update();
}

void SignInView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto scheme = appearance_.colorScheme();
    painter.fillRect(rect(), qColor(windowBackground(scheme)));
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF mark(QPointF(mark_->geometry().topLeft()), QSizeF(markSize, markSize));
    paintBrandMark(painter, mark, scheme);
}

} // namespace scrivet
