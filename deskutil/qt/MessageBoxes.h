// The message boxes of the desktop programs, behind an interface: the programs show them
// through QMessageBox, tests through a recorder that answers at once.
#pragma once

#include <string>

class QWidget;

enum class MessageIcon { None, Error, Warning, Question, Information };
enum class MessageButtons { Ok, OkCancel };
enum class MessageResult { Ok, Cancel };

class IMessageBoxes {
 public:
  virtual ~IMessageBoxes() = default;
  // A modal box owned by `owner` (null: no owner), showing `text` as plain text; returns when it
  // has been dismissed, with the button chosen (Ok for a box with OK alone).
  virtual MessageResult Show(QWidget* owner, const std::u16string& text, const std::u16string& caption,
                             MessageIcon icon, MessageButtons buttons = MessageButtons::Ok) = 0;
};

// The real boxes. An OK/Cancel box stays on top: it asks before an action and may be opened
// by a program without a visible window.
class QtMessageBoxes : public IMessageBoxes {
 public:
  MessageResult Show(QWidget* owner, const std::u16string& text, const std::u16string& caption, MessageIcon icon,
                     MessageButtons buttons) override;
};
