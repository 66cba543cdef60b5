/*
 * Answers any locale with a null recognizer and a permission request at once, inside the call,
 * with restricted.
 */
#include "Platform/Linux/Speech/UnavailableSpeechRecognition.hpp"

namespace scrivet {

std::unique_ptr<SpeechRecognizer> UnavailableSpeechRecognition::recognizer(const std::string&) { return nullptr; }

void UnavailableSpeechRecognition::requestAuthorization(std::function<void(SpeechAuthorization)> done) {
    if (done) done(SpeechAuthorization::restricted);
}

} // namespace scrivet
