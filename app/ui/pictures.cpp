/*
 * Loads pictures and the application icon from the Qt resources by number: picture 130 is
 * ":/bitmaps/130.png".
 */
#include "pictures.h"

#include <QString>

#include "resource.h"

// Q_INIT_RESOURCE cannot be used inside a namespace, so it gets this wrapper.
static void InitVelmoraResources() {
  Q_INIT_RESOURCE(velmora);
}

namespace vui {

void InitResources() {
  InitVelmoraResources();
}

QPixmap LoadBitmap(int id) {
  return QPixmap(QStringLiteral(":/bitmaps/%1.png").arg(id));
}

QIcon LoadAppIcon() {
  QIcon icon;
  for (int size : {16, 32, 64})
    icon.addFile(QStringLiteral(":/bitmaps/%1_%2.png").arg(IDR_MAINFRAME).arg(size));
  return icon;
}

}  // namespace vui
