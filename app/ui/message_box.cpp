/*
 * Shows the program's message boxes, or passes each request to a responder while one is set. The
 * responder is a function-local static guarded by a mutex. ShowMessage copies it under the lock
 * and calls the copy outside the lock, so a responder may call back into this file without
 * deadlocking.
 */
#include "message_box.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <mutex>
#include <utility>

namespace vui {

namespace {

std::mutex responder_mutex;
MessageResponder& Responder() {
  static MessageResponder responder;
  return responder;
}

}  // namespace

MessageResponder SetMessageResponder(MessageResponder responder) {
  std::lock_guard lock(responder_mutex);
  return std::exchange(Responder(), std::move(responder));
}

MbAnswer ShowMessage(QWidget* owner, const QString& text, MbButtons buttons, MbIcon icon) {
  MessageRequest request{owner, QCoreApplication::applicationName(), text, buttons, icon};
  MessageResponder responder;
  {
    std::lock_guard lock(responder_mutex);
    responder = Responder();
  }
  if (responder) return responder(request);

  QMessageBox box(icon == MbIcon::kWarning ? QMessageBox::Warning : QMessageBox::NoIcon, request.caption,
                  text, buttons == MbButtons::kYesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                  owner);
  box.setObjectName(QStringLiteral("message_box"));
  box.setTextFormat(Qt::PlainText);
  const int answer = box.exec();
  // An OK box answers kOk whatever exec returns. A Yes/No box answers kNo unless Yes was pressed,
  // and closing the box counts as No.
  if (buttons == MbButtons::kOk) return MbAnswer::kOk;
  return answer == QMessageBox::Yes ? MbAnswer::kYes : MbAnswer::kNo;
}

}  // namespace vui
