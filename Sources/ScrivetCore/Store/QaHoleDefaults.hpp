#pragma once
// Where the capture engine's test-hole injector (Audio's `QaHoleInjector`) reads its request: the
// user defaults' string under "scrivet.qa.hole".

#include <functional>
#include <string>

namespace scrivet {

class UserDefaults;

namespace QaHoleDefaults {

// Reads the request at each call: the string under "scrivet.qa.hole", the empty string when the key is
// missing or holds another type. `defaults` must outlive the reader.
std::function<std::string()> requestReader(const UserDefaults& defaults);

} // namespace QaHoleDefaults
} // namespace scrivet
