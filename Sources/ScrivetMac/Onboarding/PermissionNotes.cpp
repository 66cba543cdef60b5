/*
 * Turns what the desktop answered about a permission into the text the user reads, weaving in the
 * calling place's own wording either as a sentence or as a closing clause.
 */
#include "ScrivetMac/Onboarding/PermissionNotes.hpp"

namespace scrivet {

std::string accessibilityNote(AccessibilitySwitchOutcome outcome, const PermissionNotePlace& place) {
    switch (outcome) {
    case AccessibilitySwitchOutcome::on:
        return "Your desktop's accessibility is on. " + std::string(place.sentence) + " once Velmora can type for you.";
    case AccessibilitySwitchOutcome::refused:
        return "Your desktop kept accessibility off. Turn on assistive technologies in its accessibility settings — " +
               std::string(place.clause) + ".";
    case AccessibilitySwitchOutcome::noService: break;
    }
    // Reached through the break above. This note leaves `place` out, because the user has to
    // install something and log in again first.
    return "No accessibility service answers on this desktop. Install at-spi2-core, log in again, and come back.";
}

std::string microphoneOffNote(bool canOpenSoundSettings, const PermissionNotePlace& place) {
    // Both choices are string literals, so the view stays valid; it is copied into a std::string
    // below to be concatenated.
    const std::string_view check =
        canOpenSoundSettings
            ? "Check that the sound server runs and an input is connected in your sound settings"
            : "Check that the sound server (PulseAudio or PipeWire) runs and that a microphone is plugged in and not muted";
    return "Velmora can't reach your microphone. " + std::string(check) + " — " + std::string(place.clause) +
           " the moment it answers.";
}

} // namespace scrivet
