#include <QApplication>

#include "pictures.h"
#include "velmora_app.h"

// Holds nothing of its own; the program's start is its InitInstance.
CVelmoraApp theApp;

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  vui::InitResources();
  theApp.InitInstance();
  return 0;
}
