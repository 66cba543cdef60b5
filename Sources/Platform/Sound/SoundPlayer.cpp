// The seam is an interface only; this source gives the module its library.
#include "Platform/Sound/SoundPlayer.hpp"
#include "Platform/Sound/AudioFilePlayer.hpp"
