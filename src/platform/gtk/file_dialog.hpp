#pragma once
// The desktop's own file chooser: GTK's native file chooser, through the portal when there is
// one. Lives in the GTK part of the platform layer, so that only the shell links GTK.

#include "platform/file_dialog.hpp"

namespace orlavin::platform {

class SystemFileDialogs final : public FileDialogs {
public:
    std::optional<std::filesystem::path> open_file(const OpenFileOptions& options) override;
};

} // namespace orlavin::platform
