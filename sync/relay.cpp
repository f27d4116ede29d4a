/*
 * Writes a sync request or an outcome as one string and reads it back. Nothing in the text names
 * the fields, so writer and reader must keep the same order. A space separates those of a request,
 * a line end those of an outcome.
 */
#include "sync/relay.h"

#include <QByteArray>
#include <QByteArrayList>

namespace carddav {
namespace {

// Each field percent-encoded, so that neither a space nor a line end is
// left inside it.
std::string Joined(const QStringList& fields, char between) {
  QByteArrayList encoded;
  for (const QString& field : fields) encoded.push_back(field.toUtf8().toPercentEncoding());
  return encoded.join(between).toStdString();
}

// Splits before decoding, so an encoded separator stays in its field: "a%20b c" gives "a b" and
// "c". Empty fields keep their place.
QStringList Split(std::string_view text, char between) {
  QStringList fields;
  for (const QByteArray& field :
       QByteArray(text.data(), static_cast<qsizetype>(text.size())).split(between)) {
    fields.push_back(QString::fromUtf8(QByteArray::fromPercentEncoding(field)));
  }
  return fields;
}

}  // namespace

std::string RequestText(const RelayedSync& request) {
  return Joined({request.target.url.toString(), request.target.user, request.target.ca_file,
                 request.credentials.user, request.credentials.password},
                ' ');
}

std::optional<RelayedSync> ReadRequestText(std::string_view text) {
  const QStringList fields = Split(text, ' ');
  if (fields.size() != 5) return std::nullopt;
  if (!fields[4].isEmpty()) KeepOutOfCoreDumps();
  // may_keep and typed are not carried and stay false, so OfferToKeep asks nothing for these
  // credentials.
  return RelayedSync{{QUrl(fields[0]), fields[1], fields[2], {}}, {fields[3], fields[4]}};
}

std::string OutcomeText(const exchange::Outcome& outcome) {
  return Joined(QStringList{QString::number(outcome.status), outcome.summary} + outcome.problems,
                '\n');
}

std::optional<exchange::Outcome> ReadOutcomeText(std::string_view text) {
  const QStringList lines = Split(text, '\n');
  bool number = false;
  const int status = lines.value(0).toInt(&number);
  // An outcome without problems still has two lines, its status and a summary that may be empty.
  if (lines.size() < 2 || !number) return std::nullopt;
  return exchange::Outcome{status, lines[1], lines.mid(2)};
}

}  // namespace carddav
