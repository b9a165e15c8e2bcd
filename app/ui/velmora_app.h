// Application start: refuse everyone who may not open disks, otherwise run the main dialog.
#pragma once

#include <memory>

class CVelmoraDlg;

class CVelmoraApp {
 public:
  CVelmoraApp();
  virtual ~CVelmoraApp();

  // Always false: the program ends when it returns. Needs a QApplication.
  int InitInstance();

 protected:
  // The platform's administrator test: may the process open disks and send raw commands.
  virtual bool IsAdministrator();
  // The main dialog to run; nullptr when it cannot be made.
  virtual std::unique_ptr<CVelmoraDlg> CreateMainDialog();
};
