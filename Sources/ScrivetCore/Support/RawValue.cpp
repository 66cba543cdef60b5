/*
 * Holds the two failure checks behind decodeRaw, so that each enumeration's template instantiation
 * shares their code and error wording.
 */
#include "ScrivetCore/Support/RawValue.hpp"

#include <nlohmann/json.hpp>

namespace scrivet::detail {

const std::string& rawValueString(const Json& j, std::string_view what) {
    if (!j.is_string()) throw ScrivetError::decoding(std::string(what) + " is not a string");
    // Refers into `j`, so it is valid only while that node lives unchanged.
    return j.get_ref<const std::string&>();
}

void throwUnknownRawValue(std::string_view what, std::string_view raw) {
    throw ScrivetError::decoding("unknown " + std::string(what) + " \"" + std::string(raw) + "\"");
}

} // namespace scrivet::detail
