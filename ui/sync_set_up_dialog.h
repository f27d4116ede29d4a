// The sync's set-up, from the window: the server's address, the user and
// the password, checked before the address book found is used; a sync with
// it, its outcome told; the sync turned off.
#pragma once

#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>

#include "exchange/transfer.h"
#include "sync/credentials.h"
#include "sync/remembered.h"
#include "sync/set_up.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QThread;

namespace ui {

class SyncSetUpDialog : public QDialog {
  Q_OBJECT

 public:
  // Syncs with a target the dialog found; `done` takes the outcome.
  using Done = std::function<void(const exchange::Outcome&)>;
  using SyncWith = std::function<void(carddav::SyncTarget, carddav::Credentials, Done)>;

  // Filled with the address book remembered for the data file, if any.
  // Not modal: the window goes on, and its book may grow by the sync.
  SyncSetUpDialog(SyncWith sync_with, QWidget* parent);
  // Stops a check under way and waits for its thread.
  ~SyncSetUpDialog() override;

 private:
  void Check();
  void Checked();
  void SyncNow();
  void TurnOff();
  void Tell(const QString& text);

  SyncWith sync_with_;
  QLineEdit* address_;
  QLineEdit* user_;
  QLineEdit* password_;
  QPushButton* check_;
  QComboBox* books_;
  QLabel* answer_;
  QPushButton* sync_;
  QPushButton* turn_off_;
  std::atomic<bool> stop_{false};
  QThread* thread_ = nullptr;
  std::shared_ptr<carddav::CheckedServer> checked_;
  // Alive while the dialog is: a sync's outcome after it closed is dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
