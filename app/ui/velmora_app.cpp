#include "velmora_app.h"

#include <QCoreApplication>

#include "message_box.h"
#include "velmora/platform.h"
#include "velmora_dlg.h"

CVelmoraApp::CVelmoraApp() = default;
CVelmoraApp::~CVelmoraApp() = default;

bool CVelmoraApp::IsAdministrator() {
  return vplat::IsAdministrator();
}

std::unique_ptr<CVelmoraDlg> CVelmoraApp::CreateMainDialog() {
  return std::make_unique<CVelmoraDlg>(nullptr);
}

int CVelmoraApp::InitInstance() {
  if (!IsAdministrator()) {
    vui::ShowMessage(nullptr, QStringLiteral("Velmora is required Administrator Privileges."));
    return 0;
  }
  // The formatters drain this thread's events between their clearing chunks, so the dialog
  // stays painted while they run.
  vplat::SetMessageDrainHook([] { QCoreApplication::processEvents(); });
  if (std::unique_ptr<CVelmoraDlg> dialog = CreateMainDialog()) dialog->DoModal();
  vplat::SetMessageDrainHook({});
  return 0;
}
