#pragma once
// The real-English-word test handed to the reconcilers (WordOracle::isRealWord in production).

#include <functional>
#include <string>

namespace scrivet {

using RealWordTest = std::function<bool(const std::string&)>;

} // namespace scrivet
