#include "ui/message_boxes.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "reports/data_file_reports.h"
#include "reports/outside_text.h"
#include "ui/placement.h"

namespace ui {

void ShowAsPlainText(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  // The informative text has a label of its own, which reads markup and
  // opens links unless told otherwise.
  if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    informative->setTextFormat(Qt::PlainText);
    informative->setOpenExternalLinks(false);
  }
}

QString ErrorBoxText(const QString& message) {
  // Letters and digits have codes above that of the full stop, so a text ending in one gets a full
  // stop, while one ending in ".", "!" or ")" stays as it is.
  if (!message.isEmpty() && message.back() > u'.') return message + u'.';
  return message;
}

void ReportError(MessageBoxes& boxes, const std::exception& error) {
  boxes.Error(ErrorBoxText(reports::ErrorText(error)));
}

QString ErrorText(const std::exception& error) { return ErrorBoxText(reports::ErrorText(error)); }

// False means that the action threw and the user has been told. Exceptions not derived from
// std::exception pass through to the caller.
bool RunReportingErrors(MessageBoxes& boxes, const std::function<void()>& action) {
  try {
    action();
    return true;
  } catch (const std::exception& error) {
    ReportError(boxes, error);
    return false;
  }
}

QString ApplicationTitleFor(const QString& program_path) {
  const QString name = QFileInfo(program_path).fileName();
  // Cuts at the first dot: "PHONE.old.bin" gives "PHONE" and then the title "Phone". Without a dot
  // indexOf gives -1, for which left() returns the whole name.
  const QString stem = name.left(name.indexOf(u'.'));
  return stem.left(1) + stem.mid(1).toLower();
}

QString ApplicationTitle() {
  // Before there is an application object (a refusal said at once), the
  // program file as the system knows it, which is where Qt looks too.
  if (QCoreApplication::instance() == nullptr) {
    // The link has to be resolved, or the title would be made from the name "exe".
    return ApplicationTitleFor(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
  }
  return ApplicationTitleFor(QCoreApplication::applicationFilePath());
}

void StandardErrorReports::Notice(const QString& text) {
  std::fprintf(stderr, "%s: %s\n", qUtf8Printable(ApplicationTitle()),
               qUtf8Printable(reports::ForTerminal(text)));
  std::fflush(stderr);
}

MessageBoxes::Answer StandardErrorReports::Question(const QString&, const QString&) {
  // Nobody can answer here, so the caller gets what a dismissed box would give.
  return Answer::Cancel;
}

void StandardErrorReports::Error(const QString& message) { Notice(message); }

bool StandardErrorReports::WaitFor(const QString& text, const std::function<bool()>& done) {
  Notice(text);
  const auto deadline = std::chrono::steady_clock::now() + kUnattendedWait;
  // The condition is tried before the deadline is looked at, so it runs at least once. The thread
  // sleeps between tries and handles no events meanwhile.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kWaitPoll);
  }
  return true;
}

// The owner is a function, asked as a box opens, so that the box belongs to the window current at
// that moment.
QtMessageBoxes::QtMessageBoxes(std::function<QWidget*()> owner) : owner_(std::move(owner)) {}

void QtMessageBoxes::Notice(const QString& text) {
  if (unattended_) return standard_error_.Notice(text);
  // Without a parent the box is centred on the screen.
  QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), text);
  ShowAsPlainText(box);
  box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.exec();
}

MessageBoxes::Answer QtMessageBoxes::Question(const QString& text, const QString& caption) {
  if (unattended_) return standard_error_.Question(text, caption);
  QMessageBox box(QMessageBox::Question, caption, text,
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, owner_());
  ShowAsPlainText(box);
  // Enter answers Yes, as the first button of the question, whichever
  // order the desktop lays the buttons out in (GNOME and XFCE put Cancel
  // first and would make it the default).
  box.setDefaultButton(QMessageBox::Yes);
  box.setEscapeButton(QMessageBox::Cancel);
  // Where the entry it asks about stays in sight, not over it.
  if (const QWidget* window = owner_()) PlaceBesideTheWindow(box, *window);
  switch (box.exec()) {
    case QMessageBox::Yes:
      return Answer::Yes;
    case QMessageBox::No:
      return Answer::No;
    default:
      return Answer::Cancel;
  }
}

void QtMessageBoxes::Error(const QString& message) {
  if (unattended_) return standard_error_.Error(message);
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(), message, QMessageBox::Ok);
  ShowAsPlainText(box);
  box.exec();
}

bool QtMessageBoxes::WaitFor(const QString& text, const std::function<bool()>& done) {
  if (unattended_) return standard_error_.WaitFor(text, done);
  QMessageBox box(QMessageBox::Information, ApplicationTitle(), text, QMessageBox::NoButton,
                  owner_());
  ShowAsPlainText(box);
  box.setWindowModality(Qt::ApplicationModal);
  box.addButton(QCoreApplication::translate("ui::QtMessageBoxes", "Не ждать"),
                QMessageBox::RejectRole);
  bool came = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &box, [&] {
    if (!done()) return;
    came = true;
    box.done(QDialog::Accepted);
  });
  poll.start(kWaitPoll);
  box.exec();
  return came;
}

}  // namespace ui
