#pragma once
// A plain-text body for a note, until the live markdown editor takes its place: the note's text for
// editing, each change written to the store, and the store's changes (a dictation) shown while the
// user is not typing them. Only widget sources include this header.
//
// Thread safety: main thread only.

#include "ScrivetMac/Slate/SlatePageView.hpp"

namespace scrivet {

class SlateNotesStore;

// The factory of the page's body over the store, which outlives every body it makes.
SlateNoteBodyFactory plainNoteBodies(SlateNotesStore& slate);

} // namespace scrivet
