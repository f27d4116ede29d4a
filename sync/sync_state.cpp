#include "sync/sync_state.h"

#include <QList>

namespace carddav {
namespace {

constexpr char kHeader[] = "phonebook sync state 1";

QByteArray Field(const QString& text) { return text.toUtf8().toPercentEncoding(); }
QString Unfield(const QByteArray& field) {
  return QString::fromUtf8(QByteArray::fromPercentEncoding(field));
}

}  // namespace

QByteArray WriteSyncState(const SyncState& state) {
  QByteArray out = QByteArray(kHeader) + '\n' + Field(state.url) + '\n' + Field(state.token) + '\n';
  for (const auto& [href, card] : state.cards) {
    out += Field(href) + '\t' + Field(card.etag);
    for (const QString& number : card.numbers) out += '\t' + Field(number);
    out += '\n';
  }
  return out;
}

SyncState ReadSyncState(const QByteArray& text, const QString& url) {
  SyncState state{url, {}, {}};
  const QList<QByteArray> lines = text.split('\n');
  if (lines.size() < 3 || lines[0] != kHeader || Unfield(lines[1]) != url) return state;
  state.token = Unfield(lines[2]);
  for (qsizetype i = 3; i < lines.size(); ++i) {
    const QList<QByteArray> fields = lines[i].split('\t');
    if (fields.size() < 2) continue;
    KnownCard& card = state.cards[Unfield(fields[0])];
    card.etag = Unfield(fields[1]);
    for (qsizetype f = 2; f < fields.size(); ++f) card.numbers.push_back(Unfield(fields[f]));
  }
  return state;
}

}  // namespace carddav
