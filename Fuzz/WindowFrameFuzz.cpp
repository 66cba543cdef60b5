// The saved window frames: the text the user-defaults file holds under a window's frame name.
//
// Input: the text's bytes. Invariants: reading never throws; an accepted frame has sizes above 0
// and every value within the limit, and written back it is the same text, which reads as the same
// frame; the frame placed on a screen is the saved one or the default size centred.

#include "FuzzSupport.hpp"

#include "ScrivetMac/Widgets/WindowFrame.hpp"

#include <cstdlib>

using namespace scrivet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = Fuzz::bytesOf(data, size);
    const auto frame = Fuzz::mustSucceed("reading a frame", [&] { return WindowFrame::decode(text); });
    const WindowFrame screen{0, 0, 1280, 800};
    const auto placed = WindowFrame::initial(frame, screen, 1040, 680);
    if (!frame) {
        Fuzz::check(placed == WindowFrame{120, 60, 1040, 680}, "nothing saved is not centred");
        return 0;
    }
    Fuzz::check(frame->width > 0 && frame->height > 0, "a frame without area was accepted");
    for (int value : {frame->x, frame->y, frame->width, frame->height})
        Fuzz::check(std::abs(value) <= WindowFrame::maxExtent, "a value past the limit was accepted");
    Fuzz::check(frame->encoded() == text, "the accepted text is not the frame's own form");
    Fuzz::check(WindowFrame::decode(frame->encoded()) == frame, "the written frame reads differently");
    Fuzz::check(placed == *frame || placed == WindowFrame{120, 60, 1040, 680}, "placed neither saved nor centred");
    return 0;
}
