#pragma once
// Drawing of the desktop program on Dear ImGui: the main window with its cards and panes, the
// shared widgets, the theme and fonts, the icons, and the read-only output view. GUI thread only.

#include "ui/frame.hpp"
#include "ui/icons.hpp"
#include "ui/settings_window.hpp"
#include "ui/text_view.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"
