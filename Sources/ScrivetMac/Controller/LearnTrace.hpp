#pragma once
// The learning trace: one public line per event of learning from a take (subsystem "com.scrivet.mac",
// category "learning").

#include "ScrivetCore/Support/Log.hpp"

#include <string_view>

namespace scrivet::LearnTrace {

// Thread safety: callable from any thread.
const Log& logger();
void log(std::string_view message);

} // namespace scrivet::LearnTrace
