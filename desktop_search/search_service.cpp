/*
 * Answers the calls of the two D-Bus adaptors from one shared book, and hands activation, search
 * and copying to the program's Activation functions. Shell calls reach SearchService as they are,
 * while KRunner's matches are put together from the same Initial and Metas. Each such call goes
 * through Called first, which restarts the idle timer and refreshes the book, so both interfaces
 * keep the service alive. The constructor registers the types and starts the timer; Register then
 * puts both objects on the session bus.
 */
#include "desktop_search/search_service.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMetaType>
#include <cstdio>
#include <utility>

#include "desktop_search/adaptors.h"
#include "exchange/text_codec.h"
#include "exchange/written_number.h"

namespace desktop_search {
namespace {

// The context is given by hand because a free function has no tr() of its own; KRunner's action
// text is looked up under it too.
QString Tr(const char* source) {
  return QCoreApplication::translate("desktop_search::SearchService", source);
}

// KRunner's match types: a match of every word is an exact one.
constexpr int kExactMatch = 100;

}  // namespace

// The order of the fields makes the D-Bus signature (sssida{sv}), so this and the reading operator
// must change together.
QDBusArgument& operator<<(QDBusArgument& out, const RunnerMatch& match) {
  out.beginStructure();
  out << match.id << match.text << match.icon << match.type << match.relevance << match.properties;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, RunnerMatch& match) {
  in.beginStructure();
  in >> match.id >> match.text >> match.icon >> match.type >> match.relevance >> match.properties;
  in.endStructure();
  return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const RunnerAction& action) {
  out.beginStructure();
  out << action.id << action.text << action.icon;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, RunnerAction& action) {
  in.beginStructure();
  in >> action.id >> action.text >> action.icon;
  in.endStructure();
  return in;
}

QList<RunnerAction> KRunner::Actions() {
  return {{QString::fromLatin1(kCopyAction), Tr("Копировать номер"), QStringLiteral("edit-copy")}};
}

QList<RunnerMatch> KRunner::Match(const QString& query) {
  QList<RunnerMatch> matches;
  // Empty parts are dropped, so two spaces between words still give two terms.
  const QStringList ids = service_.Initial(query.split(u' ', Qt::SkipEmptyParts));
  // Metas refreshes the book again; an id gone since Initial is left out there and gives no match.
  const QList<QVariantMap> metas = service_.Metas(ids);
  for (const QVariantMap& meta : metas) {
    RunnerMatch match;
    match.id = meta.value(QStringLiteral("id")).toString();
    match.text = meta.value(QStringLiteral("name")).toString();
    match.icon = QStringLiteral("phonebook");
    match.type = kExactMatch;
    // The same for each match, as the book finds entries without ranking them.
    match.relevance = 1.0;
    match.properties.insert(QStringLiteral("subtext"), meta.value(QStringLiteral("description")));
    matches.push_back(match);
  }
  return matches;
}

// Any action but the copy one, an empty one included, shows the entry.
void KRunner::Run(const QString& id, const QString& action) {
  if (action == QLatin1String(kCopyAction)) {
    service_.CopyNumber(id);
  } else {
    service_.Activate(id);
  }
}

// Unset, not a number, zero or negative all fall back to kIdle, 180,000 ms; "10" gives 10,000 ms.
std::chrono::milliseconds SearchService::Idle() {
  bool number = false;
  const int seconds = qEnvironmentVariableIntValue("PHONEBOOK_SEARCH_IDLE", &number);
  if (!number || seconds <= 0) return kIdle;
  return std::chrono::seconds(seconds);
}

SearchService::SearchService(Activation activation, QObject* parent)
    : QObject(parent), activation_(std::move(activation)) {
  // QtDBus can marshal only types registered with it, and a list is a type of its own, so each is
  // registered before Register exports the slots.
  qDBusRegisterMetaType<QList<QVariantMap>>();
  qDBusRegisterMetaType<RunnerMatch>();
  qDBusRegisterMetaType<QList<RunnerMatch>>();
  qDBusRegisterMetaType<RunnerAction>();
  qDBusRegisterMetaType<QList<RunnerAction>>();
  idle_.setSingleShot(true);
  connect(&idle_, &QTimer::timeout, this, &SearchService::Expired);
  idle_.start(Idle());
}

bool SearchService::Register() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // An adaptor is exported through its parent object, so each interface has a holder for its own
  // path. The holders are children of the service and go with it.
  auto* shell = new QObject(this);
  new ShellSearchProvider(shell, *this);
  auto* runner = new QObject(this);
  new KRunner(runner, *this);
  // The name is claimed last, so that a caller who finds it finds both objects in place. The first
  // step to fail ends the chain.
  if (!bus.isConnected() || !bus.registerObject(QString::fromLatin1(kShellPath), shell) ||
      !bus.registerObject(QString::fromLatin1(kRunnerPath), runner) ||
      !bus.registerService(QString::fromLatin1(kServiceName))) {
    std::fprintf(stderr, "phonebook: %s\n",
                 qUtf8Printable(Tr("поиск рабочего стола: шина сеанса D-Bus не приняла службу: ") +
                                bus.lastError().message()));
    return false;
  }
  return true;
}

void SearchService::Called() {
  // Starting a running timer begins its wait anew, so Expired comes only after a whole idle
  // period.
  idle_.start(Idle());
  // Every call sees the file as it is now.
  book_.Refresh();
}

QStringList SearchService::Initial(const QStringList& terms) {
  Called();
  return book_.Find(terms, kMostResults);
}

QStringList SearchService::Narrowed(const QStringList& previous, const QStringList& terms) {
  Called();
  // A file changed since may hold more: searched anew.
  const QStringList within = book_.Within(previous, terms);
  // Searches the whole book only when nothing of `previous` is left; otherwise the answer stays a
  // subset of it.
  return within.isEmpty() ? book_.Find(terms, kMostResults) : within;
}

QList<QVariantMap> SearchService::Metas(const QStringList& ids) {
  Called();
  QList<QVariantMap> metas;
  for (const QString& id : ids) {
    const auto meta = book_.Meta(id);
    // The answer may be shorter than `ids`; each meta carries its own id to be told by.
    if (!meta) continue;
    metas.push_back({{QStringLiteral("id"), meta->id},
                     {QStringLiteral("name"), meta->name},
                     {QStringLiteral("description"), meta->description},
                     {QStringLiteral("gicon"), QStringLiteral("phonebook")}});
  }
  return metas;
}

void SearchService::Activate(const QString& id) {
  Called();
  // Calling an empty std::function throws, so an action the program did not give is passed over.
  if (activation_.show) activation_.show(id);
}

void SearchService::Launch(const QStringList& terms) {
  Called();
  if (activation_.find) activation_.find(terms.join(u' '));
}

void SearchService::CopyNumber(const QString& id) {
  Called();
  const auto meta = book_.Meta(id);
  // In the form other programs dial, where the number is whole.
  if (meta && activation_.copy) {
    // DialableNumber works on the code page's bytes, hence the conversion there and back.
    activation_.copy(
        exchange::FromWindows1251(exchange::DialableNumber(exchange::ToWindows1251(meta->number))));
  }
}

}  // namespace desktop_search
