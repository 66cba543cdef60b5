#pragma once
// The capture logger (subsystem "com.scrivet.mac", category "capture") and the number form its lines use.

#include "ScrivetCore/Support/Log.hpp"

#include <string>

namespace scrivet {

const Log& captureLog();
// `value` with `decimals` digits after the point.
std::string fixedDecimals(double value, int decimals);

} // namespace scrivet
