#include "shell/draw_record.hpp"

#include <cstring>
#include <type_traits>

#include <imgui.h>

namespace orlavin::shell {

namespace {

// The draw data in one flat byte string: every value the renderer reads. Byte equality of
// two such strings means the renderer would issue the same calls with the same buffers.
class Flat {
public:
    explicit Flat(std::vector<unsigned char>& out) : out_(out) { out_.clear(); }

    template <typename T>
    void add(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes(&value, sizeof value);
    }

    template <typename T>
    void add_vector(const ImVector<T>& items) {
        add(items.Size);
        if (items.Size > 0) {
            bytes(items.Data, sizeof(T) * static_cast<std::size_t>(items.Size));
        }
    }

private:
    void bytes(const void* data, std::size_t size) {
        const std::size_t at = out_.size();
        out_.resize(at + size);
        std::memcpy(out_.data() + at, data, size);
    }

    std::vector<unsigned char>& out_;
};

void flatten(const ImDrawData& data, std::uint64_t textures, std::vector<unsigned char>& out) {
    Flat flat(out);
    flat.add(textures);
    flat.add(data.DisplayPos);
    flat.add(data.DisplaySize);
    flat.add(data.FramebufferScale);
    flat.add(data.CmdListsCount);
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImDrawList& list = *data.CmdLists[i];
        flat.add_vector(list.VtxBuffer);
        flat.add_vector(list.IdxBuffer);
        flat.add(list.CmdBuffer.Size);
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            flat.add(cmd.ClipRect);
            flat.add(cmd.TextureId);
            flat.add(cmd.VtxOffset);
            flat.add(cmd.IdxOffset);
            flat.add(cmd.ElemCount);
            flat.add(cmd.UserCallback);
            flat.add(cmd.UserCallbackData);
        }
    }
}

} // namespace

bool DrawRecord::same_as_last(const ImDrawData& data, std::uint64_t textures) {
    flatten(data, textures, next_);
    if (valid_ && next_ == last_) {
        return true;
    }
    last_.swap(next_);
    valid_ = true;
    return false;
}

} // namespace orlavin::shell
