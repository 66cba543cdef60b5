#include "Platform/Workspace/Workspace.hpp"

namespace scrivet {

Workspace::~Workspace() = default;

} // namespace scrivet
