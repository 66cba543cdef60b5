// The seams are interfaces only; this source gives the module its library.
#include "Platform/AudioHardware.hpp"
#include "Platform/SpeechRecognition.hpp"
