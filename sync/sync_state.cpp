#include "sync/sync_state.h"

#include <QByteArrayList>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>

#include "sync/remembered.h"

namespace carddav {
namespace {

constexpr char kHeader[] = "phonebook sync state 2";
constexpr char kHeaderWithoutDropped[] = "phonebook sync state 1";
// Percent-encoding leaves no "+" of its own: the mark cannot be an href's.
constexpr char kAfterToken[] = "+\t";

// What the last sync left known is kept in the user's state folder, a
// file per data file, written only once the entries it accounts for are
// on the disk; a lost or damaged one only makes the next sync a whole one.
QString KnownPath() {
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  if (state.isEmpty()) state = QDir::homePath() + QStringLiteral("/.local/state");
  const QByteArray digest =
      QCryptographicHash::hash(DataFileKey().toUtf8(), QCryptographicHash::Sha1).toHex();
  return state + QStringLiteral("/phonebook/sync-") + QString::fromLatin1(digest) +
         QStringLiteral(".state");
}

QByteArray Field(const QString& text) { return text.toUtf8().toPercentEncoding(); }
QString Unfield(const QByteArray& field) {
  return QString::fromUtf8(QByteArray::fromPercentEncoding(field));
}

}  // namespace

QByteArray WriteSyncState(const SyncState& state) {
  QByteArray out = QByteArray(kHeader) + '\n' + Field(state.url) + '\n' + Field(state.token) + '\n';
  QByteArrayList dropped;
  for (const QString& number : state.dropped) dropped.push_back(Field(number));
  out += dropped.join('\t') + '\n';
  for (const auto& [href, card] : state.cards) {
    if (card.after_token) out += kAfterToken;
    out += Field(href) + '\t' + Field(card.etag);
    for (const QString& number : card.numbers) out += '\t' + Field(number);
    out += '\n';
  }
  return out;
}

SyncState ReadSyncState(const QByteArray& text, const QString& url) {
  SyncState state{url, {}, {}, {}};
  const QList<QByteArray> lines = text.split('\n');
  const bool with_dropped = !lines.isEmpty() && lines[0] == kHeader;
  if (lines.size() < 3 || (!with_dropped && lines[0] != kHeaderWithoutDropped) ||
      Unfield(lines[1]) != url) {
    return state;
  }
  state.token = Unfield(lines[2]);
  qsizetype first_card = 3;
  if (with_dropped && lines.size() > 3) {
    for (const QByteArray& number : lines[3].split('\t')) {
      if (!number.isEmpty()) state.dropped.insert(Unfield(number));
    }
    first_card = 4;
  }
  for (qsizetype i = first_card; i < lines.size(); ++i) {
    const bool after_token = lines[i].startsWith(kAfterToken);
    const QList<QByteArray> fields =
        lines[i].mid(after_token ? qsizetype{sizeof kAfterToken - 1} : 0).split('\t');
    if (fields.size() < 2) continue;
    KnownCard& card = state.cards[Unfield(fields[0])];
    card = {Unfield(fields[1]), {}, after_token};
    for (qsizetype f = 2; f < fields.size(); ++f) card.numbers.push_back(Unfield(fields[f]));
  }
  return state;
}

SyncState LoadSyncState(const QString& url) {
  QFile file(KnownPath());
  if (!file.open(QIODevice::ReadOnly)) return SyncState{url, {}, {}, {}};
  return ReadSyncState(file.readAll(), url);
}

bool SaveSyncState(const SyncState& state) {
  const QString path = KnownPath();
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const QByteArray out = WriteSyncState(state);
  if (file.write(out) != out.size() || !file.commit()) return false;
  KeepPrivate(path);
  return true;
}

}  // namespace carddav
