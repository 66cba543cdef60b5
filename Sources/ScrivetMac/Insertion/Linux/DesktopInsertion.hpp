#pragma once
// Text insertion on the Linux desktop: the inserter and the context reader over AT-SPI, the Qt
// clipboard, XTest keys and the X11 workspace.

#include "ScrivetMac/Insertion/DestinationContextReader.hpp"
#include "ScrivetMac/Insertion/TextInserter.hpp"

#include <memory>

namespace scrivet {

class AtspiAccessibility;
class Clock;
class FieldAccess;
class MainQueue;
class Pasteboard;
class QtPasteboard;
class X11Workspace;
class XTestKeySynthesizer;

// Built on the GUI thread once the QGuiApplication exists; one per process (AT-SPI's state is the
// process's). `atspiClock` bounds the accessibility calls, `clock` times the clipboard restore.
//
// Thread safety: as TextInserter and DestinationContextReader.
class DesktopInsertion {
public:
    DesktopInsertion(Clock& clock, MainQueue& mainQueue, Clock& atspiClock);
    ~DesktopInsertion();
    DesktopInsertion(const DesktopInsertion&) = delete;
    DesktopInsertion& operator=(const DesktopInsertion&) = delete;

    TextInserter& inserter() { return *inserter_; }
    DestinationContextReader& contextReader() { return *contextReader_; }
    Pasteboard& pasteboard();
    KeySynthesizer& keys();
    Accessibility& accessibility();
    // The pasted-into field's reads and events, on the same AT-SPI thread.
    FieldAccess& fieldAccess();
    Workspace& workspace();
    // Whether the accessibility bus answered: without it reads are absent and the paste check abstains.
    bool isAccessibilityAvailable() const;

private:
    std::unique_ptr<AtspiAccessibility> accessibility_;
    std::unique_ptr<QtPasteboard> pasteboard_;
    std::unique_ptr<XTestKeySynthesizer> keys_;
    std::unique_ptr<X11Workspace> workspace_;
    std::unique_ptr<TextInserter> inserter_;
    std::unique_ptr<DestinationContextReader> contextReader_;
};

} // namespace scrivet
