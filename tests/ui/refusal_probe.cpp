// A stand-in for the program's start, built under the program's file name: it runs the real
// application start with the real administrator test, answers message boxes through the seam and
// reports what it saw on standard output. The main dialog is only counted, never run.
#include <QApplication>
#include <cstdio>
#include <memory>
#include <vector>

#include "message_box.h"
#include "pictures.h"
#include "velmora_app.h"
#include "velmora_dlg.h"

namespace {

class ProbeApp : public CVelmoraApp {
 public:
  int dialogs = 0;

 protected:
  std::unique_ptr<CVelmoraDlg> CreateMainDialog() override {
    ++dialogs;
    return nullptr;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  vui::InitResources();
  std::vector<vui::MessageRequest> seen;
  vui::SetMessageResponder([&seen](const vui::MessageRequest& request) {
    seen.push_back(request);
    return vui::MbAnswer::kOk;
  });
  ProbeApp app;
  const int result = app.InitInstance();
  std::printf("result=%d\ndialogs=%d\nmessages=%zu\n", result, app.dialogs, seen.size());
  for (const auto& request : seen) {
    std::printf("caption=%s\ntext=%s\nbuttons=%d\nicon=%d\n", qPrintable(request.caption),
                qPrintable(request.text), static_cast<int>(request.buttons), static_cast<int>(request.icon));
  }
  return 0;
}
