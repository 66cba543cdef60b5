#pragma once
// The updater of this desktop: there is none. Software here comes from the distribution's packages,
// so the application starts no updater and shows no "Check for Updates…".

#include "Platform/Updater/SoftwareUpdater.hpp"

namespace scrivet {

// Makes no updater, and says so once in the log.
std::unique_ptr<SoftwareUpdater> makeLinuxSoftwareUpdater(SoftwareUpdaterDelegate& delegate);

} // namespace scrivet
