// The message boxes of the desktop programs, behind an interface: the programs show them
// through QMessageBox, tests through a recorder that answers at once.
#pragma once

#include <string>

class QWidget;

enum class MessageIcon { None, Error, Warning, Information };

class IMessageBoxes {
 public:
  virtual ~IMessageBoxes() = default;
  // A modal box with an OK button only, owned by `owner` (null: no owner); returns when it has
  // been dismissed.
  virtual void Show(QWidget* owner, const std::u16string& text, const std::u16string& caption, MessageIcon icon) = 0;
};

// The real boxes.
class QtMessageBoxes : public IMessageBoxes {
 public:
  void Show(QWidget* owner, const std::u16string& text, const std::u16string& caption, MessageIcon icon) override;
};
