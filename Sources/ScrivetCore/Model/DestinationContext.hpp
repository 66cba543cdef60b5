#pragma once
// What kind of field a take's text goes into, told to the clean-up model with the application's
// name, the focused element and a short sample of what is already there.

#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/RawValue.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

struct DestinationContext {
    enum class Kind { email, chat, code, document, shortField, unknown };

    Kind kind = Kind::unknown;
    std::string app;
    std::string field;
    std::string sample;

    // The same kind, and texts equal by canonical equivalence.
    bool operator==(const DestinationContext& other) const;

    // Sent to the clean-up service only when the kind is known.
    bool isMeaningful() const { return kind != Kind::unknown; }

    // Builds the context of the focused field. `fieldText` is empty for secure fields.
    static DestinationContext classify(std::string_view bundleId, std::string_view appName, std::string_view role,
                                       std::optional<std::string_view> subrole, std::string_view fieldText,
                                       std::string_view windowTitle);

    static Kind classifyKind(std::string_view bundleId, std::string_view role, std::string_view fieldText,
                             std::string_view windowTitle);
    static Kind browserKind(std::string_view role, std::string_view fieldText, std::string_view windowTitle);
    static std::string fieldDescription(std::string_view role, std::optional<std::string_view> subrole);
    // At most 240 characters of the field text and the window title, joined by " — ".
    static std::string makeSample(std::string_view fieldText, std::string_view windowTitle);
};

std::string_view toRaw(DestinationContext::Kind kind);
template <> std::optional<DestinationContext::Kind> fromRaw<DestinationContext::Kind>(std::string_view raw);

void to_json(Json& j, const DestinationContext& context);
void from_json(const Json& j, DestinationContext& context);

} // namespace scrivet
