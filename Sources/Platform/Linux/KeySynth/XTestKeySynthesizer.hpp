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
    // Control with the key that types `letter` in the active layout group; the modifiers held now
    // are released first, so the target sees Control alone.
    bool postCommandShortcut(char letter) override;
    bool postReturn() override;

private:
    std::unique_ptr<X11Connection> connection_;
    bool hasXTest_ = false;
};

} // namespace scrivet
