#include "sync/sync_state.h"

#include <QByteArrayList>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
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

// Appends the line of `card` at `href` (encoded already).
void AppendCardLine(QByteArray& out, QByteArrayView href, const KnownCard& card) {
  if (card.after_token) out += kAfterToken;
  out += href;
  out += '\t';
  AppendField(out, card.etag);
  for (const QString& number : card.numbers) {
    out += '\t';
    AppendField(out, number);
  }
  out += '\n';
}

// A kept number's stored bytes from its field: ASCII as it stands, else
// through the text it encodes.
template <class Each>
void StoredBytesOf(QByteArrayView field, Each each) {
  if (!field.contains('%'))
    return each(std::string_view(field.data(), static_cast<std::size_t>(field.size())));
  const QByteArray decoded = QByteArray::fromPercentEncoding(field.toByteArray());
  if (std::all_of(decoded.begin(), decoded.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return each(std::string_view(decoded.data(), static_cast<std::size_t>(decoded.size())));
  }
  const QByteArray latin1 = QString::fromUtf8(decoded).toLatin1();
  each(std::string_view(latin1.data(), static_cast<std::size_t>(latin1.size())));
}

}  // namespace

void KnownCards::Read(QByteArray text, qsizetype from) {
  lines_ = std::move(text);
  read_.clear();
  changed_.clear();
  std::vector<QByteArrayView> fields;
  ForEachLine(QByteArrayView(lines_).sliced(from), [&](QByteArrayView line) {
    const bool after_token = line.startsWith(kAfterToken);
    if (after_token) line = line.sliced(qsizetype{sizeof kAfterToken - 1});
    SplitFields(line, fields);
    if (fields.size() < 2) return;
    read_.push_back({line.data() - lines_.constData(), line.size(), fields[0].size(), after_token});
  });
  // In order already when this program wrote the file; a later line for
  // the same href stands for it.
  const auto by_href = [this](const Line& a, const Line& b) { return HrefOf(a) < HrefOf(b); };
  if (!std::is_sorted(read_.begin(), read_.end(), by_href)) {
    std::stable_sort(read_.begin(), read_.end(), by_href);
  }
  std::vector<Line> unique;
  unique.reserve(read_.size());
  for (const Line& line : read_) {
    if (!unique.empty() && HrefOf(unique.back()) == HrefOf(line)) {
      unique.back() = line;
    } else {
      unique.push_back(line);
    }
  }
  read_ = std::move(unique);
  size_ = read_.size();
}

const KnownCards::Line* KnownCards::ReadLine(QByteArrayView href) const {
  const auto at = std::lower_bound(
      read_.begin(), read_.end(), href,
      [this](const Line& line, QByteArrayView wanted) { return HrefOf(line) < wanted; });
  return at != read_.end() && HrefOf(*at) == href ? &*at : nullptr;
}

KnownCard KnownCards::CardOf(const Line& line) const {
  std::vector<QByteArrayView> fields;
  SplitFields(LineOf(line), fields);
  KnownCard card{Unfield(fields[1]), {}, line.after_token};
  for (std::size_t f = 2; f < fields.size(); ++f) card.numbers.push_back(Unfield(fields[f]));
  return card;
}

std::optional<KnownCard> KnownCards::Find(const QString& href) const {
  const QByteArray key = Field(href);
  if (const auto changed = changed_.find(key); changed != changed_.end()) return changed->second;
  if (const Line* line = ReadLine(key)) return CardOf(*line);
  return std::nullopt;
}

bool KnownCards::Holds(const QByteArray& href) const {
  const auto changed = changed_.find(href);
  return changed != changed_.end() ? changed->second.has_value() : ReadLine(href) != nullptr;
}

void KnownCards::Set(const QString& href, KnownCard card) {
  QByteArray key = Field(href);
  if (!Holds(key)) ++size_;
  changed_[std::move(key)] = std::move(card);
}

void KnownCards::Erase(const QString& href) {
  QByteArray key = Field(href);
  if (!Holds(key)) return;
  --size_;
  changed_[std::move(key)] = std::nullopt;
}

void KnownCards::Merge(const std::function<void(QByteArrayView href, const Line* line,
                                                const KnownCard* changed)>& each) const {
  auto read = read_.begin();
  auto changed = changed_.begin();
  while (read != read_.end() || changed != changed_.end()) {
    const bool take_read = changed == changed_.end() ||
                           (read != read_.end() && HrefOf(*read) < QByteArrayView(changed->first));
    if (take_read) {
      each(HrefOf(*read), &*read, nullptr);
      ++read;
      continue;
    }
    // A changed card stands for a read one of its href.
    if (read != read_.end() && HrefOf(*read) == QByteArrayView(changed->first)) ++read;
    if (changed->second) each(changed->first, nullptr, &*changed->second);
    ++changed;
  }
}

void KnownCards::ForEach(
    const std::function<void(const QString& href, const KnownCard& card)>& each) const {
  Merge([&](QByteArrayView href, const Line* line, const KnownCard* changed) {
    each(Unfield(href), changed != nullptr ? *changed : CardOf(*line));
  });
}

void KnownCards::ForEachNumber(const std::function<void(std::string_view stored)>& each) const {
  std::vector<QByteArrayView> fields;
  Merge([&](QByteArrayView, const Line* line, const KnownCard* changed) {
    if (changed != nullptr) {
      for (const QString& number : changed->numbers) {
        const QByteArray stored = number.toLatin1();
        each(std::string_view(stored.data(), static_cast<std::size_t>(stored.size())));
      }
      return;
    }
    SplitFields(LineOf(*line), fields);
    for (std::size_t f = 2; f < fields.size(); ++f) StoredBytesOf(fields[f], each);
  });
}

void KnownCards::TakeAfterToken(bool every, const std::function<void(const QString& href)>& each) {
  for (Line& line : read_) {
    if (every || line.after_token) {
      // Not one changed since: a changed card answers for itself below.
      if (!changed_.contains(HrefOf(line).toByteArray())) each(Unfield(HrefOf(line)));
    }
    line.after_token = false;
  }
  for (auto& [href, card] : changed_) {
    if (card && (every || card->after_token)) each(Unfield(href));
    if (card) card->after_token = false;
  }
}

void KnownCards::Write(QByteArray& out, const std::function<void(QByteArray&)>& spill) const {
  constexpr qsizetype kSpillAt = qsizetype{1} << 20;
  Merge([&](QByteArrayView href, const Line* line, const KnownCard* changed) {
    if (changed != nullptr) {
      AppendCardLine(out, href, *changed);
    } else {
      if (line->after_token) out += kAfterToken;
      out += LineOf(*line);
      out += '\n';
    }
    if (spill && out.size() >= kSpillAt) spill(out);
  });
}

bool KnownCards::operator==(const KnownCards& other) const {
  if (Size() != other.Size()) return false;
  std::vector<std::pair<QString, KnownCard>> mine, theirs;
  ForEach([&mine](const QString& href, const KnownCard& card) { mine.emplace_back(href, card); });
  other.ForEach(
      [&theirs](const QString& href, const KnownCard& card) { theirs.emplace_back(href, card); });
  return mine == theirs;
}

namespace {

// The state's text into `out`, handed to `spill` (which empties it) a
// megabyte at a time where there is one.
void WriteState(const SyncState& state, QByteArray& out,
                const std::function<void(QByteArray&)>& spill) {
  out += QByteArray(kHeader) + '\n' + Field(state.url) + '\n' + Field(state.token) + '\n';
  bool first = true;
  for (const QString& number : state.dropped) {
    if (!std::exchange(first, false)) out += '\t';
    AppendField(out, number);
  }
  out += '\n';
  state.cards.Write(out, spill);
}

}  // namespace

QByteArray WriteSyncState(const SyncState& state) {
  QByteArray out;
  // A card's line is about 80 bytes: room for them made once.
  constexpr qsizetype kTypicalLine = 96;
  out.reserve(static_cast<qsizetype>(state.cards.Size()) * kTypicalLine + 4096);
  WriteState(state, out, {});
  return out;
}

SyncState ReadSyncState(QByteArray text, const QString& url) {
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
  state.cards.Read(std::move(text), body);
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
  // Written as it is made: the text of a million cards is never whole in
  // memory.
  bool written = true;
  const auto put = [&](QByteArray& bytes) {
    written = written && file.write(bytes) == bytes.size();
    bytes.resize(0);  // its room kept for the next megabyte
  };
  QByteArray out;
  WriteState(state, out, put);
  put(out);
  if (!written || !file.commit()) return false;
  KeepPrivate(path);
  return true;
}

}  // namespace carddav
