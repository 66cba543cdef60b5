/*
 * Builds the text of the autostart entry and judges the bytes of one read back. Reading peels off
 * layers: readKeys splits the lines and undoes the string escapes, execArguments undoes the
 * quoting and the doubled percent signs of the Exec value, and status compares the arguments with
 * the wanted ones. render puts the same layers on in the opposite order, so a change to one side
 * needs its counterpart on the other. Malformed input gives an absent value, not a partial one.
 */
#include "Platform/Linux/LoginItem/AutostartEntry.hpp"

namespace scrivet::AutostartEntry {

namespace {

constexpr std::string_view entryGroup = "[Desktop Entry]";

bool isKeyChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// The result is a view into the caller's text, so it lives no longer than that text.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The general string escapes: \s \n \t \r \\; another backslash is kept as it stands.
std::string decodeString(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is copied like any other
        // character.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[i + 1]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        // This continue belongs to the for loop and skips the extra step below, so the character
        // after the backslash is copied in the next round: "\x" stays "\x".
        default: out += value[i]; continue;
        }
        ++i;
    }
    return out;
}

// "%%" to "%"; absent for a lone or unknown "%".
std::optional<std::string> decodePercents(std::string_view argument) {
    // "100%%" gives "100%", while "50%" and "a%u" give nothing.
    std::string out;
    for (std::size_t i = 0; i < argument.size(); ++i) {
        if (argument[i] != '%') {
            out += argument[i];
        } else if (i + 1 < argument.size() && argument[i + 1] == '%') {
            out += '%';
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// A field code counts only as a whole word; one inside a longer word reaches decodePercents, which
// rejects it.
bool isFieldCode(std::string_view argument) {
    return argument.size() == 2 && argument[0] == '%' &&
           std::string_view("fFuUdDnNickvm").find(argument[1]) != std::string_view::npos;
}

} // namespace

// A relative value is passed over as if it were unset. Trailing slashes are dropped before the
// rest is added: "/cfg//" gives "/cfg/autostart/scrivet.desktop".
std::optional<std::string> path(const char* xdgConfigHome, const char* home) {
    std::string base;
    if (xdgConfigHome && xdgConfigHome[0] == '/') {
        base = xdgConfigHome;
    } else if (home && home[0] == '/') {
        base = std::string(home) + "/.config";
    } else {
        return std::nullopt;
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/autostart/" + fileName;
}

std::optional<std::map<std::string, std::string>> readKeys(std::string_view bytes) {
    if (bytes.size() > maxBytes || bytes.find('\0') != std::string_view::npos) return std::nullopt;
    std::map<std::string, std::string> keys;
    bool inEntry = false, seenGroup = false;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        // Without a further newline the whole rest is consumed, which ends the loop after a last
        // line that has no line break.
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        // Lines ending in CR LF are accepted too.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view content = trimmed(line);
        if (content.empty() || content.front() == '#') continue;
        if (content.front() == '[') {
            if (content.back() != ']') return std::nullopt;
            // The entry's group comes first; the groups after it (actions) are not read.
            if (seenGroup) break;
            if (content != entryGroup) return std::nullopt;
            seenGroup = inEntry = true;
            continue;
        }
        // A key before the first group header makes the file malformed.
        if (!inEntry) return std::nullopt;
        const std::size_t equals = content.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        std::string_view key = trimmed(content.substr(0, equals));
        const std::string_view value = trimmed(content.substr(equals + 1));
        // For "Name[de]" the bracket is at 4 and the name is "Name"; without a bracket, substr
        // takes the whole key.
        const std::size_t bracket = key.find('[');
        const bool localized = bracket != std::string_view::npos;
        const std::string_view name = key.substr(0, bracket);
        if (name.empty()) return std::nullopt;
        for (char c : name) {
            if (!isKeyChar(c)) return std::nullopt;
        }
        if (localized) {
            // There must be at least one character between the brackets: "Name[]" has size 6 and
            // bracket 4, and 6 > 5 rejects it, while "Name[d]" has size 7 and passes. Localized
            // keys are checked for form but not stored, so they cannot clash with the plain key.
            if (key.back() != ']' || bracket + 2 > key.size() - 1) return std::nullopt;
            continue;
        }
        // emplace does not replace an existing key, so a repeated one shows up here as a failed
        // insertion.
        if (!keys.emplace(std::string(name), decodeString(value)).second) return std::nullopt;
    }
    if (!seenGroup) return std::nullopt;
    return keys;
}

// Each round skips spaces and takes one argument, quoted or bare. An empty value gives an empty
// list, which differs from the absent result of a broken one.
std::optional<std::vector<std::string>> execArguments(std::string_view exec) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (true) {
        while (i < exec.size() && exec[i] == ' ') ++i;
        if (i == exec.size()) break;
        if (exec[i] == '"') {
            std::string argument;
            bool closed = false;
            for (++i; i < exec.size(); ++i) {
                const char c = exec[i];
                if (c == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                // Inside quotes a backslash escapes only these four characters; before another one
                // it is kept as text.
                if (c == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                    argument += exec[++i];
                } else {
                    argument += c;
                }
            }
            // A quoted argument ends at its closing quote, followed by a space or the end.
            if (!closed || (i < exec.size() && exec[i] != ' ')) return std::nullopt;
            // Quoted text is not tested for field codes, so a quoted "%u" fails here instead of
            // being left out.
            auto decoded = decodePercents(argument);
            if (!decoded) return std::nullopt;
            arguments.push_back(std::move(*decoded));
            continue;
        }
        // min turns "no further space" into the end of the text, so i stays within bounds.
        const std::size_t end = std::min(exec.find(' ', i), exec.size());
        const std::string_view word = exec.substr(i, end - i);
        i = end;
        // Quotes and backslashes are accepted only in a quoted argument, so a word such as a"b
        // rejects the whole value.
        if (word.find_first_of("\"'\\") != std::string_view::npos) return std::nullopt;
        if (isFieldCode(word)) continue;
        auto decoded = decodePercents(word);
        if (!decoded) return std::nullopt;
        arguments.push_back(std::move(*decoded));
    }
    return arguments;
}

std::optional<std::string> render(std::string_view executable) {
    if (executable.empty()) return std::nullopt;
    // Quoted: backslash, quote, backquote and dollar escaped; then "%" doubled against field codes, and
    // the string escape of the backslash on top, as the reader undoes them in the other order.
    std::string quoted = "\"";
    // The path /opt/a$b becomes "/opt/a\$b" in this loop and "/opt/a\\$b" in the next. One
    // backslash in the path ends up as four.
    for (char c : executable) {
        // Without the cast, the bytes of UTF-8 letters would be negative where char is signed and
        // be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c == '%' ? "%%" : std::string(1, c);
    }
    quoted += '"';
    std::string exec;
    for (char c : quoted) exec += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Velmora\n"
           "Comment=Dictate into any application\n"
           "Exec=" + exec + " " + std::string(loginItemLaunchArgument) + "\n"
           "Terminal=false\n"
           "StartupNotify=false\n";
}

// The off switches are looked at before Exec, so an entry that is turned off reports
// requiresApproval even when it names another program.
LoginItemStatus status(std::string_view bytes, std::string_view executable) {
    const auto keys = readKeys(bytes);
    if (!keys) return LoginItemStatus::notFound;
    const auto value = [&](const char* key) -> std::optional<std::string> {
        const auto found = keys->find(key);
        return found == keys->end() ? std::nullopt : std::optional(found->second);
    };
    // An absent value is unequal to every string: a missing Type ends here, while a missing Hidden
    // does not count as turned off.
    if (value("Type") != "Application") return LoginItemStatus::notFound;
    if (value("Hidden") == "true" || value("X-GNOME-Autostart-enabled") == "false") {
        return LoginItemStatus::requiresApproval;
    }
    const auto exec = value("Exec");
    const auto arguments = exec ? execArguments(*exec) : std::nullopt;
    const std::vector<std::string> wanted{std::string(executable), std::string(loginItemLaunchArgument)};
    // Number, order and text of the arguments must match, and absent arguments match nothing. An
    // extra word gives notFound; a bare "%u" does not, as it was left out earlier.
    return arguments == wanted ? LoginItemStatus::enabled : LoginItemStatus::notFound;
}

} // namespace scrivet::AutostartEntry
