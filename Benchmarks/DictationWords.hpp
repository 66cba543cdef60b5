#pragma once
// Dictated words as the realtime service returns them (each with its leading space): accents, names,
// an e-mail address and versions, as a long take would hold.

#include <string>
#include <vector>

namespace scrivet::bench {

inline const std::vector<std::string>& dictationWords() {
    static const std::vector<std::string> list = {
        " Please", " send", " the", " Q3", " report", " to", " zoë.quinlan@example.com", " before", " Friday,",
        " and", " ask", " Müller", " whether", " iOS", " 17.2", " fixes", " the", " crash", " in", " São", " Paulo.",
        " Then", " schedule", " a", " call", " with", " Dr.", " Ødegaard", " about", " the", " GPT-4o", " rollout."};
    return list;
}

} // namespace scrivet::bench
