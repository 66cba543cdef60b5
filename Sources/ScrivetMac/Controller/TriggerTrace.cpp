/*
 * Gives the trigger and learning traces a log channel each, built on first use and written at
 * notice level.
 */
#include "ScrivetMac/Controller/LearnTrace.hpp"
#include "ScrivetMac/Controller/TriggerTrace.hpp"

namespace scrivet::TriggerTrace {

const Log& logger() {
    static const Log trace("com.scrivet.mac", "trigger");
    return trace;
}

void log(std::string_view message) { logger().notice(message); }

} // namespace scrivet::TriggerTrace

namespace scrivet::LearnTrace {

const Log& logger() {
    static const Log trace("com.scrivet.mac", "learning");
    return trace;
}

void log(std::string_view message) { logger().notice(message); }

// Joins the terms for a log message: a and b become ["a", "b"], and an empty list becomes [].
std::string quoted(const std::vector<std::string>& terms) {
    std::string out = "[";
    for (std::size_t i = 0; i < terms.size(); ++i) out += (i ? ", \"" : "\"") + terms[i] + "\"";
    return out + "]";
}

} // namespace scrivet::LearnTrace
