#pragma once
// The synthesized-keys seam: the editing shortcuts the desktop posts into the focused application.

namespace scrivet {

// Thread safety: every member may be called from any thread; an implementation serializes its posts.
class KeySynthesizer {
public:
    virtual ~KeySynthesizer();
    // Posts the command modifier (Control on Linux) with the key that types `letter` (a–z) in the
    // current layout, press and release back to back, with no other modifier: modifiers the user
    // holds are released first. False when nothing could be posted.
    virtual bool postCommandShortcut(char letter) = 0;
    // Posts Return, press and release, with no modifier held (held ones are released first). False
    // when nothing could be posted.
    virtual bool postReturn() = 0;
};

} // namespace scrivet
