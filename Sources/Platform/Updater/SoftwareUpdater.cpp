// The seam is an interface only; this source gives the module its library.
#include "Platform/Updater/SoftwareUpdater.hpp"
