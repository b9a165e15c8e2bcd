#include <QApplication>

#include "pictures.h"
#include "velmora/platform.h"
#include "velmora_app.h"

// Holds nothing of its own; the program's start is its InitInstance.
CVelmoraApp theApp;

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  vui::InitResources();
  // The program lists the system's removable disks; tests bind their own cards instead.
  vplat::SetDeviceSource(vplat::SystemDisks());
  theApp.InitInstance();
  return 0;
}
