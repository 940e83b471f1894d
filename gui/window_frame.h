// The frame that a window manager puts around a top-level window, as the window
// manager announces it. Qt learns the frame only from events after the window is
// shown and reports passing values meanwhile, so a window that is sized and placed
// by its outer size asks here.
#pragma once

#include <QMargins>
#include <optional>

class QWidget;

namespace knappwerk {

// The frame's margins around `window`'s client area, or nothing while the window
// manager has not announced them. With `ask`, a window manager that has not
// announced them yet is asked for them (also before the window is shown) and
// given a moment (a quarter second at most) to answer. Without an X11 window
// manager the frame is Qt's.
std::optional<QMargins> FrameMargins(QWidget* window, bool ask);

}  // namespace knappwerk
