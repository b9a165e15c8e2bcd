/*
 * Sets up one QApplication per test process, with its own settings file in a fresh temporary
 * directory that is removed at exit. It also polls for modal windows from a timer, and installs a
 * message responder that records requests until destruction restores the previous one.
 */
#include "ui_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "pictures.h"
#include "settings_file.h"

namespace uitest {

void EnsureApplication() {
  if (QApplication::instance()) return;
  // These are static because QApplication keeps references to argc and argv beyond the
  // constructor.
  static int argc = 1;
  static char name[] = "velmora_ui_test";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
  vui::InitResources();
  // Dialogs load and save Disk.ini; each test process keeps its own, away from the program's.
  static std::string settings_dir;
  char pattern[] = "/tmp/velmora-ui-settings-XXXXXX";
  // mkdtemp fills in the X's in place; if it fails, the settings path is left unchanged.
  if (const char* dir = ::mkdtemp(pattern)) {
    settings_dir = dir;
    // The lambda captures nothing, so settings_dir must be static for it to be reachable.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(settings_dir, ec);
    });
    vctl::SetSettingsPathForTesting(settings_dir + "/Disk.ini");
  }
}

void WhenModalAppears(std::function<void(QWidget*)> handle, QWidget* except, int timeout_ms) {
  auto* timer = new QTimer(QApplication::instance());
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  QObject::connect(timer, &QTimer::timeout, [timer, clock, handle, except, timeout_ms] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != except && modal->isVisible()) {
      // The timer is stopped before handle runs, so a handler that opens a nested event loop
      // cannot fire it again.
      timer->stop();
      timer->deleteLater();
      handle(modal);
    } else if (clock->elapsed() > timeout_ms) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(10);
}

MessageRecorder::MessageRecorder(vui::MbAnswer answer) : m_answer(answer) {
  // The lambda captures this, which is why copying is deleted; the destructor puts m_previous
  // back, so recorders nest.
  m_previous = vui::SetMessageResponder([this](const vui::MessageRequest& request) {
    m_requests.push_back(request);
    return m_answer;
  });
}

MessageRecorder::~MessageRecorder() {
  vui::SetMessageResponder(m_previous);
}

std::vector<QString> MessageRecorder::texts() const {
  std::vector<QString> texts;
  for (const auto& request : m_requests) texts.push_back(request.text);
  return texts;
}

}  // namespace uitest
