/*
 * Anchors the interface's virtual destructor in one source; implementations answer the queries.
 */
#include "Platform/Appearance/Appearance.hpp"

namespace scrivet {

Appearance::~Appearance() = default;

} // namespace scrivet
