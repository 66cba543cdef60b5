#include "ScrivetCore/Learning/LearningEngine.hpp"

#include "ScrivetCore/Dictionary/EntryGuards.hpp"

namespace scrivet {

bool LearningEngine::isWorthLearning(std::string_view term) { return EntryGuards::isWorthLearning(term); }

} // namespace scrivet
