#pragma once
// Synthesized editing shortcuts on X11 through the XTest extension.

#include "Platform/KeySynth/KeySynthesizer.hpp"

#include <memory>

namespace scrivet {

class X11Connection;

// Thread safety: the posts may be called from any thread; they are serialized.
class XTestKeySynthesizer final : public KeySynthesizer {
public:
    // Over a connection of its own to `display` (DISPLAY when null); posts nothing without one.
    explicit XTestKeySynthesizer(const char* display = nullptr);
    ~XTestKeySynthesizer() override;

    bool isAvailable() const;
    // Control with the key that types `letter` in the active layout group. Every key held now is
    // released first: the modifiers, so the target sees Control alone, and the last key of a shortcut,
    // whose grab would otherwise take the keys from the focused window.
    bool postCommandShortcut(char letter) override;
    bool postReturn() override;

private:
    std::unique_ptr<X11Connection> connection_;
    bool hasXTest_ = false;
};

} // namespace scrivet
