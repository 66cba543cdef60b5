#pragma once
// The one log channel that records why takes start, stop or are refused, and how the destination was
// read: subsystem "com.scrivet.mac", category "trigger".

#include "ScrivetCore/Support/Log.hpp"

#include <string_view>

namespace scrivet::TriggerTrace {

// Thread safety: callable from any thread.
const Log& logger();
void log(std::string_view message);

} // namespace scrivet::TriggerTrace
