#pragma once
// The Slate's notes kept in memory until the Slate's own store arrives: nothing is read at launch and
// nothing is written (`save()` does nothing and no save is ever pending), so the notes last as long as
// the process. Everything else is honest: a caught text becomes a "captured" note, dictation is
// appended to its target note (a new "dictated" note when the target is gone or none is given and no
// note is active), a durable take is applied once per take, and an untouched blank note made in this
// session is dropped at quit. It serves the take controller (SlateNotes, through SlateNotebook), the
// window and its actions (SlateNotebook), the sync engine (SlateStore) and the quit sequence
// (`termination()`).
//
// Thread safety: main thread only, like the sync engine and the controller that use it.

#include "ScrivetMac/Instance/Termination.hpp"
#include "ScrivetMac/Slate/SlateNotebook.hpp"

#include "ScrivetCore/Store/SlateStore.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {

class Clock;

class InterimSlateStore final : public SlateNotebook, public SlateStore {
public:
    explicit InterimSlateStore(Clock& clock);
    ~InterimSlateStore() override;
    InterimSlateStore(const InterimSlateStore&) = delete;
    InterimSlateStore& operator=(const InterimSlateStore&) = delete;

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

    // SlateStore
    bool notesEmpty() const override;
    const std::vector<SlateCollectionRecord>& collections() const override;
    const std::map<std::string, SlateNoteMeta>& meta() const override;
    std::vector<SlateNoteRecord> syncRecords() const override;
    void applySyncMerge(const std::vector<SlateNoteRecord>& records) override;
    void applyCollectionMerge(const std::vector<SlateCollectionRecord>& collections) override;
    void applyMetaMerge(const std::vector<SlateNoteMeta>& metas) override;

    // Deletes the note when it is blank and was made in this session.
    void discardIfUntouchedBlank(const Uuid& id);
    // Clears the notes, collections, organisation, active note and session state (sign-out).
    void wipeAll();

    // The store as the quit sequence sees it.
    TerminationSlate& termination() { return termination_; }

private:
    struct Note {
        SlateNoteRecord record;
        Uuid id;
        bool madeThisSession = false;
    };
    class Termination final : public TerminationSlate {
    public:
        explicit Termination(InterimSlateStore& store) : store_(store) {}
        std::optional<std::string> activeNoteID() const override;
        void discardIfUntouchedBlank(const std::string& noteID) override;
        bool hasPendingSave() const override { return false; }
        void save() override {}

    private:
        InterimSlateStore& store_;
    };

    Note* find(const Uuid& id);
    Uuid add(const std::string& text, const char* origin);
    void appendTo(Note& note, const std::string& cleaned);
    void changed(bool mutated);

    Clock& clock_;
    std::vector<Note> notes_;
    std::optional<Uuid> active_;
    std::vector<SlateCollectionRecord> collections_;
    std::map<std::string, SlateNoteMeta> meta_;
    std::map<std::string, Uuid> durableTakes_; // lower-cased take id -> the note that received it
    std::map<std::size_t, Observer> observers_;
    std::size_t lastObserver_ = 0;
    Termination termination_{*this};
};

} // namespace scrivet
