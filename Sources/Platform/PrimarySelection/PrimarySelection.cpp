/*
 * Defines the primary-selection interface's destructor out of line, anchoring its vtable here.
 */
#include "Platform/PrimarySelection/PrimarySelection.hpp"

namespace scrivet {

PrimarySelection::~PrimarySelection() = default;

} // namespace scrivet
