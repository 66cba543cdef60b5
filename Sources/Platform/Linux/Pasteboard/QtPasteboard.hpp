#pragma once
// The desktop clipboard through Qt (on X11 the CLIPBOARD selection).

#include "Platform/Pasteboard/Pasteboard.hpp"

#include <memory>

namespace scrivet {

// Needs the application's QGuiApplication; created on its thread, which owns the clipboard.
//
// Thread safety: changeCount() and servedCount() are atomic reads from any thread. The other members run on the GUI
// thread: called elsewhere they hop there and wait, so the GUI thread must not be waiting for the
// caller.
class QtPasteboard final : public Pasteboard {
public:
    QtPasteboard();
    ~QtPasteboard() override;

    // Every format but the selection protocol's own targets and Qt's image alias.
    PasteboardContents contents() override;
    void setContents(const PasteboardContents& contents) override;
    std::optional<std::string> plainText() override;
    // Moves on every dataChanged of the clipboard.
    std::uint64_t changeCount() const override;
    // On X11, moves with each selection request for the CLIPBOARD's data that reaches us (seen by a
    // native event filter before Qt answers it); elsewhere it stays at 0.
    std::uint64_t servedCount() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace scrivet
