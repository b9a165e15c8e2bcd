// The program's pictures and icon, from its built-in resources.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace vui {

// Makes the built-in resources reachable (they live in a static library, which the linker would
// otherwise leave out). The loaders below call it themselves; calling it again does nothing.
void InitResources();

// Picture `id` (130 to 160); a null pixmap when there is none.
QPixmap LoadBitmap(int id);
// Icon 128 with its 16, 32 and 64 pixel images.
QIcon LoadAppIcon();

}  // namespace vui
