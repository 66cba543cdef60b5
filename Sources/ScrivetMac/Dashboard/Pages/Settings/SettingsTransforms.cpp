/*
 * Holds the state of the transforms section and its edit sheet, and runs the writes behind them.
 * Each user act changes `section_` and then calls `changed_`, which lets the view draw the whole
 * state again. Writes answer later through `landed`, which sets the error line and reads the list
 * afresh. A counter, raised whenever a sheet opens or closes, tells an answer whether the sheet it
 * was sent from is still the open one.
 */
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsTransforms.hpp"

#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Transforms/TransformStore.hpp"

namespace scrivet {

TransformEditSheet TransformEditSheet::adding() { return {std::string(newTitle), {}, {}, std::nullopt, false}; }

// The copy kept in `editing` is what later makes `commit` update instead of create. The texts go
// through the setters, so a stored text over the limit is cut here as well.
TransformEditSheet TransformEditSheet::editingTransform(const CustomTransform& transform) {
    TransformEditSheet sheet{std::string(editTitle), {}, {}, transform, false};
    sheet.setName(transform.name);
    sheet.setPrompt(transform.prompt);
    return sheet;
}

// The cut counts graphemes, not bytes, so a name of 81 characters keeps its first 80 and no
// character is split.
void TransformEditSheet::setName(std::string_view text) { name = Text::graphemePrefix(text, nameLimit); }

void TransformEditSheet::setPrompt(std::string_view text) { prompt = Text::graphemePrefix(text, promptLimit); }

bool TransformEditSheet::canSave() const { return !Text::isBlank(name) && !Text::isBlank(prompt); }

std::string TransformEditSheet::counter() const {
    return std::to_string(Text::graphemeCount(prompt)) + "/" + std::to_string(promptLimit);
}

std::optional<std::string> TransformsSection::limitText() const {
    if (canAdd()) return std::nullopt;
    return "You've reached the limit of " + std::to_string(limit) + ".";
}

// `error` must not be null, as `std::rethrow_exception` requires; `landed` asks only when there is
// one.
std::string TransformsSection::failureText(const std::exception_ptr& error, std::string_view otherwise) {
    try {
        std::rethrow_exception(error);
    } catch (const TransformStore::WriteError& refused) {
        return refused.message;
    } catch (...) {
        return std::string(otherwise);
    }
}

// The first list is set without calling `changed_`: the caller does not hold the flow yet and
// draws once by itself.
std::shared_ptr<TransformsFlow> TransformsFlow::make(TransformActions& actions, std::function<void()> changed) {
    std::shared_ptr<TransformsFlow> flow(new TransformsFlow(actions, std::move(changed)));
    flow->section_.transforms = actions.transforms();
    return flow;
}

TransformsFlow::TransformsFlow(TransformActions& actions, std::function<void()> changed)
    : actions_(actions), changed_(std::move(changed)) {}

void TransformsFlow::reload() {
    section_.transforms = actions_.transforms();
    changed_();
}

void TransformsFlow::openNew() {
    // A save still under way for an earlier sheet no longer matches, so its answer cannot close
    // this one.
    ++sheetNumber_;
    section_.sheet = TransformEditSheet::adding();
    changed_();
}

void TransformsFlow::openEdit(const CustomTransform& transform) {
    ++sheetNumber_;
    section_.sheet = TransformEditSheet::editingTransform(transform);
    changed_();
}

void TransformsFlow::editName(std::string_view text) {
    if (!section_.sheet) return;
    section_.sheet->setName(text);
    changed_();
}

void TransformsFlow::editPrompt(std::string_view text) {
    if (!section_.sheet) return;
    section_.sheet->setPrompt(text);
    changed_();
}

void TransformsFlow::closeSheet() {
    ++sheetNumber_;
    section_.sheet.reset();
    changed_();
}

void TransformsFlow::commit() {
    auto& sheet = section_.sheet;
    if (!sheet || sheet->saving || !sheet->canSave()) return;
    // Set before the action is called, so a second commit during the save returns at the check
    // above.
    sheet->saving = true;
    const auto number = sheetNumber_;
    auto done = [weak = weak_.weak(), number](std::exception_ptr error) {
        auto* self = weak.get();
        if (!self) return;
        auto& open = self->section_.sheet;
        // A save sent as sheet 3 and then cancelled finds the number at 4: the answer leaves any
        // newer sheet alone and only updates the error line and the list.
        const bool same = open && self->sheetNumber_ == number;
        if (same) open->saving = false;
        if (!error && same) {
            ++self->sheetNumber_;
            open.reset();
        }
        self->landed(error, TransformsSection::saveFailed);
    };
    if (sheet->editing)
        actions_.updateTransform(*sheet->editing, sheet->name, sheet->prompt, std::move(done));
    else
        actions_.createTransform(sheet->name, sheet->prompt, std::move(done));
    changed_();
}

void TransformsFlow::remove(const CustomTransform& transform) {
    actions_.deleteTransform(transform, [weak = weak_.weak()](std::exception_ptr error) {
        if (auto* self = weak.get()) self->landed(error, TransformsSection::deleteFailed);
    });
}

// A success clears the error line, even when another write had set it. The list is read again
// after a failure too, so it shows what the actions really hold.
void TransformsFlow::landed(const std::exception_ptr& error, std::string_view otherwise) {
    if (error)
        section_.errorMessage = TransformsSection::failureText(error, otherwise);
    else
        section_.errorMessage.reset();
    section_.transforms = actions_.transforms();
    changed_();
}

} // namespace scrivet
