#include "sync/sync_state.h"

#include <QByteArrayList>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <algorithm>
#include <utility>
#include <vector>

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

// Appends `text` percent-encoded as QByteArray::toPercentEncoding encodes
// UTF-8 (every byte but letters, digits and "-._~"), straight into `out`:
// a state holds a few strings a card, a million cards and more.
void AppendField(QByteArray& out, const QString& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const QByteArray utf8 = text.toUtf8();
  const qsizetype at = out.size();
  out.resize(at + 3 * utf8.size());
  char* put = out.data() + at;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      *put++ = static_cast<char>(byte);
    } else {
      *put++ = '%';
      *put++ = kHex[byte >> 4];
      *put++ = kHex[byte & 15];
    }
  }
  out.resize(put - out.data());
}

QByteArray Field(const QString& text) {
  QByteArray out;
  AppendField(out, text);
  return out;
}

QString Unfield(QByteArrayView field) {
  if (!field.contains('%')) return QString::fromUtf8(field);
  return QString::fromUtf8(QByteArray::fromPercentEncoding(field.toByteArray()));
}

// Calls `each` with every line of `text` (without its line end).
template <class Each>
void ForEachLine(QByteArrayView text, Each each) {
  for (qsizetype at = 0; at <= text.size();) {
    qsizetype end = text.indexOf('\n', at);
    if (end < 0) end = text.size();
    each(text.sliced(at, end - at));
    at = end + 1;
  }
}

// The fields of `line`, between tabs, into `fields` (views of the line).
void SplitFields(QByteArrayView line, std::vector<QByteArrayView>& fields) {
  fields.clear();
  for (qsizetype at = 0;;) {
    const qsizetype tab = line.indexOf('\t', at);
    if (tab < 0) {
      fields.push_back(line.sliced(at));
      return;
    }
    fields.push_back(line.sliced(at, tab - at));
    at = tab + 1;
  }
}

}  // namespace

QByteArray WriteSyncState(const SyncState& state) {
  QByteArray out = QByteArray(kHeader) + '\n' + Field(state.url) + '\n' + Field(state.token) + '\n';
  // A card's line is about 80 bytes: room for them made once.
  constexpr qsizetype kTypicalLine = 96;
  out.reserve(out.size() + static_cast<qsizetype>(state.cards.size()) * kTypicalLine);
  bool first = true;
  for (const QString& number : state.dropped) {
    if (!std::exchange(first, false)) out += '\t';
    AppendField(out, number);
  }
  out += '\n';
  for (const auto& [href, card] : state.cards) {
    if (card.after_token) out += kAfterToken;
    AppendField(out, href);
    out += '\t';
    AppendField(out, card.etag);
    for (const QString& number : card.numbers) {
      out += '\t';
      AppendField(out, number);
    }
    out += '\n';
  }
  return out;
}

SyncState ReadSyncState(const QByteArray& text, const QString& url) {
  SyncState state{url, {}, {}, {}};
  // The header, the address, the token and, in version 2, the dropped
  // numbers; then a card a line.
  std::vector<QByteArrayView> head;
  qsizetype body = 0;
  for (int line = 0; line < 4 && body <= text.size(); ++line) {
    qsizetype end = text.indexOf('\n', body);
    if (end < 0) end = text.size();
    head.push_back(QByteArrayView(text).sliced(body, end - body));
    body = end + 1;
  }
  const bool with_dropped = !head.empty() && head[0] == kHeader;
  if (head.size() < 3 || (!with_dropped && head[0] != kHeaderWithoutDropped) ||
      Unfield(head[1]) != url) {
    return state;
  }
  state.token = Unfield(head[2]);
  std::vector<QByteArrayView> fields;
  if (with_dropped && head.size() > 3) {
    SplitFields(head[3], fields);
    for (const QByteArrayView number : fields) {
      if (!number.isEmpty()) state.dropped.insert(Unfield(number));
    }
  } else if (head.size() > 3) {
    body -= head[3].size() + 1;  // version 1: that line is a card's
  }
  if (body > text.size()) return state;
  ForEachLine(QByteArrayView(text).sliced(body), [&](QByteArrayView line) {
    const bool after_token = line.startsWith(kAfterToken);
    SplitFields(line.sliced(after_token ? qsizetype{sizeof kAfterToken - 1} : 0), fields);
    if (fields.size() < 2) return;
    // Written in the map's order: each card goes in at the end.
    auto card = state.cards.emplace_hint(state.cards.end(), Unfield(fields[0]), KnownCard{});
    card->second = {Unfield(fields[1]), {}, after_token};
    for (std::size_t f = 2; f < fields.size(); ++f)
      card->second.numbers.push_back(Unfield(fields[f]));
  });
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
