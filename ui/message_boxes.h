// The program's three kinds of message box, behind one interface so that
// tests can answer them.
#pragma once

#include <QString>
#include <chrono>
#include <exception>
#include <functional>

class QMessageBox;
class QWidget;

namespace ui {

// Makes `box` show its text and informative text as plain text: a name or
// an address from outside is never read as a heading or a link.
void ShowAsPlainText(QMessageBox& box);

class MessageBoxes {
 public:
  enum class Answer { Yes, No, Cancel };

  virtual ~MessageBoxes() = default;

  // A modal notice with the text and one "OK" button, no icon.
  virtual void Notice(const QString& text) = 0;

  // A question with Yes, No and Cancel; closing it counts as Cancel.
  virtual Answer Question(const QString& text, const QString& caption) = 0;

  // An error box with a stop icon, showing `message` as it stands.
  virtual void Error(const QString& message) = 0;

  // A box with `text` and a button to stop waiting, up while `done` (asked
  // again every kWaitPoll, the program working meanwhile) is false.
  // Returns whether `done` came true; false when the user stopped waiting.
  virtual bool WaitFor(const QString& text, const std::function<bool()>& done) = 0;

  static constexpr std::chrono::milliseconds kWaitPoll{100};
};

// The text an error box shows for an error's message: a full stop is added
// when the last character sorts after ".". The rule, odd as it is (a
// message ending in "!" or ")" gets none), is how this program's error
// boxes have always read: "File access denied." must read as it always
// has. Keep it.
QString ErrorBoxText(const QString& message);

// Shows the error that ended an action in an error box, with any error
// nested in it first (reports::ErrorText). The program then goes on as if
// the action had ended normally.
void ReportError(MessageBoxes& boxes, const std::exception& error);

// The text of an error for a sentence of another message, as an error box
// would show it.
QString ErrorText(const std::exception& error);

// Runs `action`, reporting any error it raises instead of letting it leave.
// Returns whether it ended without an error.
bool RunReportingErrors(MessageBoxes& boxes, const std::function<void()>& action);

// The captions of the notice and the error box: the program file's name
// without its folder and without everything from its first ".", with all
// letters after the first in lower case ("Phonebook"): the boxes are
// captioned by the program file, whatever it is called.
QString ApplicationTitle();
QString ApplicationTitleFor(const QString& program_path);

// Reports without a screen, for when nobody may be there to answer: each
// text goes to standard error as one line after the application title, and
// a question is answered Cancel.
class StandardErrorReports : public MessageBoxes {
 public:
  void Notice(const QString& text) override;
  Answer Question(const QString& text, const QString& caption) override;
  void Error(const QString& message) override;
  // Says `text` and waits for at most kUnattendedWait.
  bool WaitFor(const QString& text, const std::function<bool()>& done) override;

  static constexpr std::chrono::seconds kUnattendedWait{10};
};

// The real boxes, on Qt's message box. The question is owned by the window
// that `owner` returns when it is asked.
class QtMessageBoxes : public MessageBoxes {
 public:
  explicit QtMessageBoxes(std::function<QWidget*()> owner);

  void Notice(const QString& text) override;
  Answer Question(const QString& text, const QString& caption) override;
  void Error(const QString& message) override;
  bool WaitFor(const QString& text, const std::function<bool()>& done) override;

  // From now on nothing waits for an answer: every report goes to standard
  // error instead (the session is ending).
  void StopAsking() { unattended_ = true; }

 private:
  std::function<QWidget*()> owner_;
  bool unattended_ = false;
  StandardErrorReports standard_error_;
};

}  // namespace ui
