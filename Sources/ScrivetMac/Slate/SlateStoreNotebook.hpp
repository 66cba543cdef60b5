#pragma once
// The Slate's notes store (SlateNotesStore, kept in the support folder) as the application's parts see
// it: the take controller (SlateNotes), the window and its actions (SlateNotebook) and the quit
// sequence (`termination()`). The sync engine uses the store itself.
//
// Thread safety: main thread only, like the store.

#include "ScrivetMac/Instance/Termination.hpp"
#include "ScrivetMac/Slate/SlateNotebook.hpp"

#include "ScrivetCore/Store/SlateNotesStore.hpp"

#include <memory>

namespace scrivet {

class SlateStoreNotebook final : public SlateNotebook {
public:
    explicit SlateStoreNotebook(std::shared_ptr<SlateNotesStore> store);
    SlateStoreNotebook(const SlateStoreNotebook&) = delete;
    SlateStoreNotebook& operator=(const SlateStoreNotebook&) = delete;

    SlateNotesStore& store() { return *store_; }
    const std::shared_ptr<SlateNotesStore>& sharedStore() const { return store_; }

    // SlateNotes
    std::optional<Uuid> activeNoteID() const override;
    std::optional<Uuid> capture(const std::string& text) override;
    std::optional<Uuid> applyDictation(const std::string& cleaned, const std::string& raw,
                                       const std::optional<Uuid>& target) override;
    std::optional<Uuid> applyDurableDictation(const std::string& cleaned, const std::string& raw,
                                              const Uuid& target, const std::string& takeID) override;

    // SlateNotebook
    std::vector<SlateNote> notes() const override;
    void setActiveNoteID(const std::optional<Uuid>& id) override;
    bool setText(const Uuid& id, const std::string& text) override;
    Uuid newNote() override;
    std::size_t addObserver(Observer observer) override;
    void removeObserver(std::size_t id) override;

    // The store as the quit sequence sees it.
    TerminationSlate& termination() { return termination_; }

private:
    class Termination final : public TerminationSlate {
    public:
        explicit Termination(SlateNotesStore& store) : store_(store) {}
        std::optional<std::string> activeNoteID() const override;
        void discardIfUntouchedBlank(const std::string& noteID) override;
        bool hasPendingSave() const override { return store_.hasPendingSave(); }
        void save() override { store_.flushPendingSave(); }

    private:
        SlateNotesStore& store_;
    };

    std::shared_ptr<SlateNotesStore> store_;
    Termination termination_;
};

} // namespace scrivet
