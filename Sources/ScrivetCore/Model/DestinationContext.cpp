/*
 * Turns an app's bundle ID, the focused field's role and the nearby text into a destination kind,
 * a field description and a short sample, and converts the result to and from JSON. The bundle ID
 * decides first; text is consulted only for browsers, and the role only for browsers and apps that
 * no rule matched.
 */
#include "ScrivetCore/Model/DestinationContext.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <unordered_set>

namespace scrivet {

namespace {

using Kind = DestinationContext::Kind;
using BundleSet = std::unordered_set<std::string_view>;

// Rows must stand in the declaration order of Kind, because toRaw uses the enum value as an index.
// A new kind needs its row at the matching position, and the array size raised.
constexpr std::array<std::pair<Kind, std::string_view>, 6> kindRows{{
    {Kind::email, "email"},
    {Kind::chat, "chat"},
    {Kind::code, "code"},
    {Kind::document, "document"},
    {Kind::shortField, "shortField"},
    {Kind::unknown, "unknown"},
}};

// Entries in this and the following sets must be lower case: classifyKind lower-cases the ID
// before the lookup, so an entry with a capital would never match. The views point at string
// literals, which live as long as the program.
const BundleSet& emailBundles() {
    static const BundleSet set{"com.apple.mail", "com.microsoft.outlook", "com.readdle.smartemail-mac",
                               "it.bloop.airmail2", "com.canarymail.mac", "com.postbox-inc.postbox"};
    return set;
}
const BundleSet& chatBundles() {
    static const BundleSet set{"com.tinyspeck.slackmacgap", "com.hnc.discord", "com.apple.mobilesms",
                               "com.microsoft.teams2", "com.microsoft.teams"};
    return set;
}
const BundleSet& codeBundles() {
    static const BundleSet set{"com.apple.dt.xcode", "com.microsoft.vscode", "com.googlecode.iterm2", "com.apple.terminal"};
    return set;
}
const BundleSet& documentBundles() {
    static const BundleSet set{"com.microsoft.word", "com.apple.iwork.pages", "notion.id", "md.obsidian",
                               "net.shinyfrog.bear"};
    return set;
}
const BundleSet& browserBundles() {
    static const BundleSet set{"com.apple.safari", "com.google.chrome", "com.microsoft.edgemac",
                               "company.thebrowser.browser"};
    return set;
}

// Counted in graphemes, not bytes, and applied to the whole joined sample.
constexpr std::size_t sampleLimit = 240;

} // namespace

bool DestinationContext::operator==(const DestinationContext& other) const {
    return kind == other.kind && Text::canonicalEquals(app, other.app) && Text::canonicalEquals(field, other.field) &&
           Text::canonicalEquals(sample, other.sample);
}

std::string_view toRaw(DestinationContext::Kind kind) { return kindRows[static_cast<std::size_t>(kind)].second; }

template <>
std::optional<DestinationContext::Kind> fromRaw<DestinationContext::Kind>(std::string_view raw) {
    for (const auto& [kind, text] : kindRows)
        if (text == raw) return kind;
    return std::nullopt;
}

DestinationContext DestinationContext::classify(std::string_view bundleId, std::string_view appName, std::string_view role,
                                                std::optional<std::string_view> subrole, std::string_view fieldText,
                                                std::string_view windowTitle) {
    return DestinationContext{classifyKind(bundleId, role, fieldText, windowTitle), std::string(appName),
                              fieldDescription(role, subrole), makeSample(fieldText, windowTitle)};
}

// The first matching rule wins. An ID such as "com.jetbrains.CLion" is lower-cased, meets the
// prefix rule and gives code, whatever the role or text.
Kind DestinationContext::classifyKind(std::string_view bundleId, std::string_view role, std::string_view fieldText,
                                      std::string_view windowTitle) {
    const std::string id = Text::lowercased(bundleId);
    if (emailBundles().contains(id)) return Kind::email;
    if (chatBundles().contains(id)) return Kind::chat;
    if (Text::contains(id, "whatsapp") || Text::contains(id, "telegram")) return Kind::chat;
    if (codeBundles().contains(id) || id.starts_with("com.jetbrains.") || id.starts_with("com.sublimetext.")) return Kind::code;
    if (documentBundles().contains(id)) return Kind::document;
    // Returns directly, so the role rules below never apply to a browser: an AXWebArea without a
    // keyword gives unknown there, but document in an unlisted app.
    if (browserBundles().contains(id)) return browserKind(role, fieldText, windowTitle);
    if (role == "AXTextField") return Kind::shortField;
    if (role == "AXTextArea" || role == "AXWebArea") return Kind::document;
    return Kind::unknown;
}

Kind DestinationContext::browserKind(std::string_view role, std::string_view fieldText, std::string_view windowTitle) {
    // The space keeps the end of the title and the start of the field text from forming a keyword
    // together, as "no" and "tion" would.
    const std::string text = Text::lowercased(std::string(windowTitle) + " " + std::string(fieldText));
    // Mail is tested before documents, so a title with "Notion" over field text containing "email"
    // gives email.
    if (Text::contains(text, "gmail") || Text::contains(text, "outlook") || Text::contains(text, "mail")) return Kind::email;
    if (Text::contains(text, "docs.google") || Text::contains(text, "notion")) return Kind::document;
    if (role == "AXTextField") return Kind::shortField;
    return Kind::unknown;
}

// Role "AXTextField" with subrole "AXSearchField" gives "AXTextField (AXSearchField)". An empty
// subrole counts as absent, and an empty role drops the subrole too.
std::string DestinationContext::fieldDescription(std::string_view role, std::optional<std::string_view> subrole) {
    if (role.empty()) return {};
    if (subrole && !subrole->empty()) return std::string(role) + " (" + std::string(*subrole) + ")";
    return std::string(role);
}

std::string DestinationContext::makeSample(std::string_view fieldText, std::string_view windowTitle) {
    std::vector<std::string> parts;
    for (std::string_view part : {fieldText, windowTitle}) {
        std::string cleaned = Text::trimmed(Text::replacingAll(part, "\n", " "));
        // Blank parts are left out so that the join adds no dangling dash: "a\nb" with title
        // "Notes" gives "a b — Notes", with a blank title just "a b".
        if (!cleaned.empty()) parts.push_back(std::move(cleaned));
    }
    // Field text comes first and the cut falls at the end, so the title is lost first: 236
    // graphemes of text plus 3 of separator leave room for 1 of the title.
    return Text::graphemePrefix(Text::join(parts, " \u2014 "), sampleLimit);
}

void to_json(Json& j, const DestinationContext& context) {
    j = Json{{"kind", std::string(toRaw(context.kind))}, {"app", context.app}, {"field", context.field},
             {"sample", context.sample}};
}

void from_json(const Json& j, DestinationContext& context) {
    JsonField::requireObject(j, "destination context");
    const std::string kind = JsonField::string(j, "kind");
    auto parsed = fromRaw<DestinationContext::Kind>(kind);
    // Thrown before any member is assigned, so an unknown kind leaves the context as it was.
    if (!parsed) throw ScrivetError::decoding("key \"kind\" holds an unknown destination kind \"" + kind + "\"");
    context.kind = *parsed;
    context.app = JsonField::string(j, "app");
    context.field = JsonField::string(j, "field");
    context.sample = JsonField::string(j, "sample");
}

} // namespace scrivet
