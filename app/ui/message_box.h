// Every message box of the program goes through here, so that tests can answer them.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace vui {

enum class MbButtons { kOk, kYesNo };
enum class MbIcon { kNone, kWarning };
enum class MbAnswer { kOk, kYes, kNo };

struct MessageRequest {
  QWidget* owner = nullptr;
  QString caption;
  QString text;
  MbButtons buttons = MbButtons::kOk;
  MbIcon icon = MbIcon::kNone;
};

// Shows a modal message box with the application's name as its caption and returns the answer.
// A box that is closed without a button counts as No for Yes/No boxes.
MbAnswer ShowMessage(QWidget* owner, const QString& text, MbButtons buttons = MbButtons::kOk,
                     MbIcon icon = MbIcon::kNone);

// While a responder is set, it answers instead of a real box. Returns the previous responder.
using MessageResponder = std::function<MbAnswer(const MessageRequest&)>;
MessageResponder SetMessageResponder(MessageResponder responder);

}  // namespace vui
