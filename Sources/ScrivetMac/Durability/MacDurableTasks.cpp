/*
 * Both functions share one path, so a held task is cancelled before its handle is destroyed.
 */
#include "ScrivetMac/Durability/MacDurableTasks.hpp"

namespace scrivet {

void replaceTask(MacDurableTaskHandle& field, MacDurableTaskHandle next) {
    if (field) field->cancel();
    field = std::move(next);
}

void cancelTask(MacDurableTaskHandle& field) { replaceTask(field, nullptr); }

} // namespace scrivet
