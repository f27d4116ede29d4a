// The two interfaces the desktop's search calls, each a thin face on
// SearchService.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "desktop_search/search_service.h"

namespace desktop_search {

// GNOME Shell's: result sets, metas, activation, and "search in the program".
class ShellSearchProvider : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.gnome.Shell.SearchProvider2")

 public:
  ShellSearchProvider(QObject* holder, SearchService& service)
      : QDBusAbstractAdaptor(holder), service_(service) {}

 public slots:
  QStringList GetInitialResultSet(const QStringList& terms) { return service_.Initial(terms); }
  QStringList GetSubsearchResultSet(const QStringList& previous, const QStringList& terms) {
    return service_.Narrowed(previous, terms);
  }
  QList<QVariantMap> GetResultMetas(const QStringList& ids) { return service_.Metas(ids); }
  void ActivateResult(const QString& id, const QStringList&, uint) { service_.Activate(id); }
  void LaunchSearch(const QStringList& terms, uint) { service_.Launch(terms); }

 private:
  SearchService& service_;
};

// KRunner's match, as its D-Bus runners give it: (id, text, icon, type,
// relevance, properties).
struct RunnerMatch {
  QString id;
  QString text;
  QString icon;
  int type = 0;
  double relevance = 0;
  QVariantMap properties;
};
// An action KRunner offers on a match: (id, text, icon).
struct RunnerAction {
  QString id;
  QString text;
  QString icon;
};

QDBusArgument& operator<<(QDBusArgument& out, const RunnerMatch& match);
const QDBusArgument& operator>>(const QDBusArgument& in, RunnerMatch& match);
QDBusArgument& operator<<(QDBusArgument& out, const RunnerAction& action);
const QDBusArgument& operator>>(const QDBusArgument& in, RunnerAction& action);

// KRunner's: matches, the copy action, and running a match.
class KRunner : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.krunner1")

 public:
  KRunner(QObject* holder, SearchService& service)
      : QDBusAbstractAdaptor(holder), service_(service) {}

  static constexpr char kCopyAction[] = "copy";

 public slots:
  QList<RunnerAction> Actions();
  QList<RunnerMatch> Match(const QString& query);
  void Run(const QString& id, const QString& action);

 private:
  SearchService& service_;
};

}  // namespace desktop_search

Q_DECLARE_METATYPE(desktop_search::RunnerMatch)
Q_DECLARE_METATYPE(desktop_search::RunnerAction)
