#pragma once
// The pasteboard seam: the desktop's clipboard as one item of typed representations, with a change
// count that moves whenever anyone replaces the contents and a served count that moves whenever
// another application fetches the contents we hold.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

// One type (a MIME type, or a marker type) and its bytes.
struct PasteboardRepresentation {
    std::string type;
    std::string data;
    bool operator==(const PasteboardRepresentation&) const = default;
};
// The contents in the owner's order; empty when the pasteboard holds nothing.
using PasteboardContents = std::vector<PasteboardRepresentation>;

// Thread safety: every member may be called from any thread. changeCount() and servedCount() never
// block; the others may hop to the thread that owns the clipboard and wait for it, so that thread
// must not be waiting for the caller.
class Pasteboard {
public:
    // Plain UTF-8 text.
    static constexpr std::string_view plainTextType = "text/plain";
    // The published marker of transient contents, honoured by clipboard-history tools.
    static constexpr std::string_view transientType = "org.nspasteboard.TransientType";
    // KDE's clipboard history skips contents marked "secret" with this type.
    static constexpr std::string_view passwordManagerHintType = "x-kde-passwordManagerHint";

    virtual ~Pasteboard();

    // Every type that yields data, with its data.
    virtual PasteboardContents contents() = 0;
    // Replaces the contents; an empty list clears the pasteboard.
    virtual void setContents(const PasteboardContents& contents) = 0;
    // The plain text, when there is any.
    virtual std::optional<std::string> plainText() = 0;
    // Moves on every replacement of the contents, ours or another application's.
    virtual std::uint64_t changeCount() const = 0;
    // Moves each time another application fetches the contents while we hold them: a paste being
    // served. Asking which types are offered is no fetch.
    virtual std::uint64_t servedCount() const = 0;

    // The contents of a plain string alone.
    static PasteboardContents plainTextContents(std::string_view text);
};

} // namespace scrivet
