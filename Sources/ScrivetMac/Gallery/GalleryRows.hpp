#pragma once
// The overlay sheet's rows without Qt: the ten take states the recording overlay is shown in at once,
// each with its label and listen notice, a real take controller preset to one of them, and the moving
// microphone level of the "Listening" row.

#include "ScrivetMac/Controller/TakeModel.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace scrivet {

class DictationController;

// One overlay of the sheet: a new id, the label shown above it (in capitals) and the take's published
// values it shows.
struct GalleryRow {
    Uuid id;
    std::string label;
    TakeState state;
    std::optional<ListenNotice> notice;
};

namespace GalleryRows {

// "Idle", "Listening", "Idle prompt", "2 minutes left", "Transcribing", "Polishing", "Inserted",
// "Copied", "Cleanup style", "Error", in this order, each with a new id.
std::vector<GalleryRow> rows();
// The row whose level moves: "Listening".
inline constexpr std::size_t animatedRow = 1;

// Presets a take controller to `row`: its published state, then its engage education retired where
// that state displaces it, then its listen notice. No take runs: the controller shows the row until
// something reaches it, as any take controller would.
void preset(DictationController& controller, const GalleryRow& row);

// The learned-term chips under the rows: the text and whether it offers undo.
struct Chip {
    std::string text;
    bool undo = false;
};
std::vector<Chip> chips();

// The label as the sheet shows it: in capitals.
std::string shownLabel(const std::string& label);

} // namespace GalleryRows

// The "Listening" row's level: a tick every 0.05 s moves the phase by 0.05; the level is
// sin(3 t) × 0.32 + 0.5 + sin(8.1 t) × 0.16 + r, r uniform in [−0.07, 0.07], held in [0.06, 1].
class GalleryLevel {
public:
    static constexpr Duration interval = std::chrono::milliseconds(50);
    static constexpr double step = 0.05;
    static constexpr double jitter = 0.07;

    // The level at phase `t` with the random term `r`.
    static float level(double t, double r);

    explicit GalleryLevel(std::uint32_t seed) : engine_(seed) {}
    // The next tick's level.
    float next();
    double phase() const { return phase_; }

private:
    std::mt19937 engine_;
    double phase_ = 0;
};

} // namespace scrivet
