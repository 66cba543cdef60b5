#include "ScrivetMac/Insertion/Linux/DesktopInsertion.hpp"

#include "Platform/Linux/Accessibility/AtspiAccessibility.hpp"
#include "Platform/Linux/KeySynth/XTestKeySynthesizer.hpp"
#include "Platform/Linux/Pasteboard/QtPasteboard.hpp"
#include "Platform/Linux/Workspace/X11Workspace.hpp"

namespace scrivet {

DesktopInsertion::DesktopInsertion(Clock& clock, MainQueue& mainQueue, Clock& atspiClock)
    : accessibility_(std::make_unique<AtspiAccessibility>(atspiClock)), pasteboard_(std::make_unique<QtPasteboard>()),
      keys_(std::make_unique<XTestKeySynthesizer>()), workspace_(std::make_unique<X11Workspace>()),
      inserter_(std::make_unique<TextInserter>(*accessibility_, *pasteboard_, *keys_, *workspace_, clock, mainQueue)),
      contextReader_(std::make_unique<DestinationContextReader>(*accessibility_, *workspace_)) {}

DesktopInsertion::~DesktopInsertion() = default;

Pasteboard& DesktopInsertion::pasteboard() { return *pasteboard_; }
KeySynthesizer& DesktopInsertion::keys() { return *keys_; }
Accessibility& DesktopInsertion::accessibility() { return *accessibility_; }
FieldAccess& DesktopInsertion::fieldAccess() { return *accessibility_; }
Workspace& DesktopInsertion::workspace() { return *workspace_; }

bool DesktopInsertion::isAccessibilityAvailable() const { return accessibility_->isAvailable(); }

} // namespace scrivet
