// Shared pieces of the dialog tests: one QApplication for the test process, answering modal
// windows from a timer, and recording message boxes through the message seam.
#pragma once

#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <ostream>
#include <vector>

#include "message_box.h"

namespace uitest {

// Creates the process's QApplication once (offscreen, from the test's environment) and makes the
// program's pictures reachable.
void EnsureApplication();

// Waits, from a timer, for a modal window to appear (other than `except`) and hands it to
// `handle`; gives up after `timeout_ms`. Call before the code that opens the window.
void WhenModalAppears(std::function<void(QWidget*)> handle, QWidget* except = nullptr, int timeout_ms = 5000);

// Answers every message box through the seam while it lives, and keeps what was asked.
class MessageRecorder {
 public:
  explicit MessageRecorder(vui::MbAnswer answer = vui::MbAnswer::kOk);
  ~MessageRecorder();
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  const std::vector<vui::MessageRequest>& requests() const { return m_requests; }
  std::vector<QString> texts() const;
  void set_answer(vui::MbAnswer answer) { m_answer = answer; }

 private:
  vui::MbAnswer m_answer;
  std::vector<vui::MessageRequest> m_requests;
  vui::MessageResponder m_previous;
};

}  // namespace uitest

// Readable values in test failures.
inline void PrintTo(const QColor& c, std::ostream* out) {
  *out << "RGB(" << c.red() << "," << c.green() << "," << c.blue() << (c.isValid() ? ")" : ") invalid");
}
inline void PrintTo(const QRect& r, std::ostream* out) {
  *out << "(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
}
inline void PrintTo(const QSize& s, std::ostream* out) {
  *out << s.width() << " x " << s.height();
}
inline void PrintTo(const QString& s, std::ostream* out) {
  *out << '"' << s.toStdString() << '"';
}
