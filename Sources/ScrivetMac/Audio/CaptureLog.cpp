/*
 * Creates the capture logger on first use and formats numbers through a 64-byte buffer that cuts
 * longer text.
 */
#include "ScrivetMac/Audio/CaptureLog.hpp"

#include <cstdio>

namespace scrivet {

const Log& captureLog() {
    static const Log log("com.scrivet.mac", "capture");
    return log;
}

std::string fixedDecimals(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace scrivet
