#pragma once
// The learning trace: one public line per event of learning from a take (subsystem "com.scrivet.mac",
// category "learning").

#include "ScrivetCore/Support/Log.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace scrivet::LearnTrace {

// Thread safety: callable from any thread.
const Log& logger();
void log(std::string_view message);
// A list of terms as the trace prints it: ["a", "b"].
std::string quoted(const std::vector<std::string>& terms);

} // namespace scrivet::LearnTrace
