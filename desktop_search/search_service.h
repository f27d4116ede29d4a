// The book answering the desktop's search over D-Bus: GNOME Shell's search
// provider (org.gnome.Shell.SearchProvider2) and KRunner's runner
// (org.kde.krunner1), on the session bus, started by the bus on demand
// and ended after a few idle minutes.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <chrono>
#include <functional>

#include "desktop_search/searched_book.h"

namespace desktop_search {

inline constexpr char kServiceName[] = "localhost.phonebook.PhoneBook.SearchProvider";
inline constexpr char kShellPath[] = "/localhost/phonebook/PhoneBook/SearchProvider";
inline constexpr char kRunnerPath[] = "/krunner";

// What a result's activation asks of the program: the window on the book,
// showing the entry, or its search dialog with the terms.
struct Activation {
  std::function<void(const QString& number)> show;
  std::function<void(const QString& terms)> find;
  std::function<void(const QString& text)> copy;
};

class SearchService : public QObject {
  Q_OBJECT

 public:
  // How long the service waits for a call before it ends: kIdle, or the
  // whole number of seconds PHONEBOOK_SEARCH_IDLE gives (for tests).
  static constexpr std::chrono::minutes kIdle{3};
  static std::chrono::milliseconds Idle();
  // The most results a query gives: the shell shows a handful.
  static constexpr std::size_t kMostResults = 20;

  SearchService(Activation activation, QObject* parent = nullptr);

  // Registers both interfaces and the service's name on the session bus;
  // false, said on standard error, where it cannot.
  bool Register();

  // The calls, for the interfaces' adaptors.
  QStringList Initial(const QStringList& terms);
  QStringList Narrowed(const QStringList& previous, const QStringList& terms);
  QList<QVariantMap> Metas(const QStringList& ids);
  void Activate(const QString& id);
  void Launch(const QStringList& terms);
  void CopyNumber(const QString& id);

 signals:
  // No call came for Idle(): the program may end.
  void Expired();

 private:
  void Called();

  Activation activation_;
  SearchedBook book_;
  QTimer idle_;
};

}  // namespace desktop_search
