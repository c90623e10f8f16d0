#pragma once
// What a window last put on screen, kept so that a frame which would draw the same pixels
// again is neither rendered nor swapped. Under a software renderer a render of the whole
// window costs many times the frame's own work, and most frames (a pointer moving over an
// empty part of the window, a repaint asked for by a run that added nothing) change nothing.

#include <cstdint>
#include <vector>

struct ImDrawData;

namespace orlavin::shell {

class DrawRecord {
public:
    // True when `data` draws exactly what the recorded frame drew, with the same textures
    // (`textures` counts texture uploads, see ui::texture_generation). Otherwise `data`
    // becomes the record and the answer is false: the frame must be rendered.
    bool same_as_last(const ImDrawData& data, std::uint64_t textures);

    // The window's pixels are no longer what was recorded (exposed, resized, shown again):
    // the next frame renders whatever it draws.
    void forget() { valid_ = false; }

private:
    std::vector<unsigned char> last_;
    std::vector<unsigned char> next_;
    bool valid_ = false;
};

} // namespace orlavin::shell
