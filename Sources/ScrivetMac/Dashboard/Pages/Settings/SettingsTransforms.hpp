#pragma once
// The settings page's "Transforms" section and its edit sheet, without Qt. The section lists the
// user's custom transforms (at most 8), opens the sheet to add or edit one and deletes one at once;
// every write goes through the page's transform actions, and a failed one shows its text under the
// section until the next write goes through. The sheet caps the name at 80 and the prompt at 500
// user-perceived characters as they are typed, saves only a name and a prompt that are not blank,
// and closes when its save went through; a failed save keeps it open with what was typed.
//
// `TransformsFlow` runs the section: it holds the state, calls the actions, and takes their answers
// only while it lives (each call holds it weakly), so an answer that comes after the section went is
// dropped. Cancel closes a sheet at once; its save still lands in the section's error line.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/DashboardActions.hpp"

#include "ScrivetCore/Support/WeakFactory.hpp"
#include "ScrivetCore/Transforms/CustomTransform.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

struct TransformEditSheet {
    static constexpr std::size_t nameLimit = 80;
    static constexpr std::size_t promptLimit = 500;
    static constexpr std::string_view newTitle = "New transform";
    static constexpr std::string_view editTitle = "Edit transform";
    static constexpr std::string_view namePlaceholder = "Name (e.g. Bulletize)";

    std::string title;
    std::string name;
    std::string prompt;
    std::optional<CustomTransform> editing; // none for a new transform
    bool saving = false;

    static TransformEditSheet adding();
    static TransformEditSheet editingTransform(const CustomTransform& transform);

    // The texts as typed, cut to their first 80 and 500 characters.
    void setName(std::string_view text);
    void setPrompt(std::string_view text);
    // Both not blank (white space and newlines).
    bool canSave() const;
    // "<characters>/500".
    std::string counter() const;
};

struct TransformsSection {
    static constexpr std::size_t limit = 8;
    static constexpr std::string_view header = "Transforms";
    static constexpr std::string_view explanation =
        "Your own one-tap rewrites for selected text — a name and a prompt (like “make this a bulleted list” or "
        "“translate to French”). They appear in the command bar's ⋯ menu, and you can auto-apply one after every "
        "dictation above.";
    static constexpr std::string_view emptyText = "No custom transforms yet.";
    static constexpr std::string_view saveFailed = "Couldn't save — try again.";
    static constexpr std::string_view deleteFailed = "Couldn't delete — try again.";

    std::vector<CustomTransform> transforms;
    std::optional<TransformEditSheet> sheet;
    std::optional<std::string> errorMessage;

    bool canAdd() const { return transforms.size() < limit; }
    // "You've reached the limit of 8." at 8 or more.
    std::optional<std::string> limitText() const;
    // The text a failed write shows: a WriteError's own, else `otherwise`.
    static std::string failureText(const std::exception_ptr& error, std::string_view otherwise);
};

class TransformsFlow {
public:
    // `changed` runs after every change of the state (the view draws again).
    static std::shared_ptr<TransformsFlow> make(TransformActions& actions, std::function<void()> changed);

    const TransformsSection& section() const { return section_; }

    // The list as the actions hold it now.
    void reload();
    void openNew();
    void openEdit(const CustomTransform& transform);
    void editName(std::string_view text);
    void editPrompt(std::string_view text);
    void closeSheet();
    // Save or Ctrl+Return: nothing while the sheet cannot save or saves already.
    void commit();
    // A row's trash: no question; several may run at once.
    void remove(const CustomTransform& transform);

private:
    TransformsFlow(TransformActions& actions, std::function<void()> changed);
    void landed(const std::exception_ptr& error, std::string_view otherwise);

    TransformActions& actions_;
    std::function<void()> changed_;
    TransformsSection section_;
    std::uint64_t sheetNumber_ = 0; // which sheet a save belongs to
    WeakFactory<TransformsFlow> weak_{this};
};

} // namespace scrivet
