#pragma once
// What a window last put on screen, kept so that a frame which would draw the same pixels
// again is neither rendered nor swapped, and one that changes a small part of them (a caret,
// a line of output, a hovered button) can be rendered in that part alone. Under a software
// renderer a render of the whole window costs many times the frame's own work.

#include <cstddef>
#include <cstdint>
#include <vector>

struct ImDrawData;

namespace orlavin::shell {

// A rectangle in the draw data's display coordinates, [x0, x1) x [y0, y1).
struct DrawRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct DrawChange {
    enum class Kind {
        None,  // the same picture: nothing to render
        Part,  // only pixels inside `parts` can differ
        Whole, // render all of it
    };
    Kind kind = Kind::Whole;
    std::vector<DrawRect> parts; // for Part: one per draw list that changed
};

class DrawRecord {
public:
    // How the picture of `data` (with `textures`, the texture generation, see
    // ui::texture_generation) differs from the recorded one; `data` becomes the record.
    //
    // Each draw list (a window of the toolkit) is compared as the sequence of its triangles,
    // each with its vertices, clip rectangle and texture: the longest common start and end
    // are the same triangles in the same order, so only the triangles between them, old and
    // new, can change pixels, and only inside their bounds clipped to their clip rectangles.
    // A list that comes or goes (a field's window is left out while it draws nothing) changes
    // its own bounds. A change of display, pixel scale, textures or of the lists' order, or a
    // draw callback, changes the whole picture.
    DrawChange change_from_last(const ImDrawData& data, std::uint64_t textures);

    // The same picture as the recorded one (and `data` recorded): change_from_last says None.
    bool same_as_last(const ImDrawData& data, std::uint64_t textures) {
        return change_from_last(data, textures).kind == DrawChange::Kind::None;
    }

    // The window's pixels are no longer what was recorded (exposed, resized, shown again):
    // the next frame renders all it draws.
    void forget() { valid_ = false; }

private:
    std::vector<unsigned char> last_header_, next_header_;
    std::vector<unsigned char> last_, next_; // fixed-size triangle records
    struct List {
        const void* id; // the toolkit keeps a window's list from frame to frame
        std::size_t triangles;
    };
    std::vector<List> last_lists_, next_lists_;
    bool valid_ = false;
};

} // namespace orlavin::shell
