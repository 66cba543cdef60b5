/*
 * Keeps the interface's virtual destructor, and so its vtable, in one place.
 */
#include "Platform/KeySynth/KeySynthesizer.hpp"

namespace scrivet {

KeySynthesizer::~KeySynthesizer() = default;

} // namespace scrivet
