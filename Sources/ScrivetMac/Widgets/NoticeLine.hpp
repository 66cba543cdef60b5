#pragma once
// An inline notice of a page or sheet: the symbol "exclamationmark.triangle" and a message in the
// caption font and the secondary ink, wrapped at word boundaries. Hidden while it has no message.
// Only widget sources include this header.
//
// Thread safety: main thread only.

#include <QtWidgets/QWidget>

#include <optional>
#include <string>

namespace scrivet {

class Appearance;
class InkLabel;

class NoticeLine final : public QWidget {
public:
    NoticeLine(const Appearance& appearance, QWidget* parent);
    // Shows the message, or hides the line for none.
    void setMessage(const std::optional<std::string>& message);
    std::string message() const;

private:
    InkLabel* text_;
};

} // namespace scrivet
