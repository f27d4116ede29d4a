#include "sync/sync_state.h"

#include <unistd.h>

#include <QByteArrayList>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "phonebook/file_system.h"
#include "phonebook/io_error.h"
#include "phonebook/whole_file.h"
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

// The state file, kept open while its cards are known: what a sync
// changes is written to another file that takes its name, so that the
// bytes read here stay as they were. Or the text of a state.
class KnownCards::Source {
 public:
  explicit Source(QByteArray text) : text_(std::move(text)), size_(text_.size()) {}
  explicit Source(std::unique_ptr<QFile> file) : file_(std::move(file)), size_(file_->size()) {}

  qint64 Size() const { return size_; }

  // Up to `size` bytes from `at` on, into `into`: how many, or -1 where
  // the file could not be read.
  qint64 Read(qint64 at, qint64 size, char* into) const {
    size = std::max<qint64>(0, std::min(size, size_ - at));
    if (!file_) {
      std::copy_n(text_.constData() + at, size, into);
      return size;
    }
    qint64 done = 0;
    while (done < size) {
      const ssize_t n = pread(file_->handle(), into + done, static_cast<std::size_t>(size - done),
                              static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;  // an error, or a file cut short since it was opened
      done += n;
    }
    return done;
  }

 private:
  QByteArray text_;
  std::unique_ptr<QFile> file_;
  qint64 size_ = 0;
};

namespace {

// The lines of a source's bytes [from, to), read a megabyte at a time: as
// ForEachLine finds them, the part behind the last line end included.
class LineReader {
 public:
  LineReader(const KnownCards::Source& source, qint64 from, qint64 to)
      : source_(source), next_(from), to_(std::min(to, source.Size())) {}

  // The next line, without its line end, and where it begins; false after
  // the last one, or when the source could not be read (Failed).
  bool Next(QByteArrayView& line, qint64& at) {
    for (;;) {
      const qsizetype end = buffer_.indexOf('\n', pos_);
      if (end >= 0 || next_ == to_) {
        if (end < 0 && done_) return false;
        const qsizetype stop = end >= 0 ? end : buffer_.size();
        line = QByteArrayView(buffer_).sliced(pos_, stop - pos_);
        at = next_ - (buffer_.size() - pos_);
        pos_ = stop + 1;
        done_ = end < 0;
        return true;
      }
      if (!Fill()) return false;
    }
  }
  bool Failed() const { return failed_; }

 private:
  // Keeps the part of a line left and reads what follows it.
  bool Fill() {
    constexpr qint64 kChunk = qint64{1} << 20;
    buffer_.remove(0, std::min(pos_, buffer_.size()));
    pos_ = 0;
    const qsizetype kept = buffer_.size();
    const qint64 wanted = std::min(std::max(kChunk, qint64{kept}), to_ - next_);
    buffer_.resize(kept + wanted);
    const qint64 got = source_.Read(next_, wanted, buffer_.data() + kept);
    if (got != wanted) {
      failed_ = true;
      return false;
    }
    next_ += got;
    return true;
  }

  const KnownCards::Source& source_;
  qint64 next_;
  qint64 to_;
  QByteArray buffer_;
  qsizetype pos_ = 0;
  bool done_ = false;
  bool failed_ = false;
};

// A line in every page of the file is kept to find a card by: 0.7 MB at a
// million cards.
constexpr qint64 kBlockBytes = 4096;

}  // namespace

// A read card's line: its text without the mark, whose first field is the
// (encoded) href.
struct KnownCards::CardLine {
  QByteArrayView text;
  qsizetype href_size;
  bool after_token;
  QByteArrayView Href() const { return text.first(href_size); }
};

std::optional<KnownCards::CardLine> KnownCards::CardLineOf(QByteArrayView text) {
  const bool after_token = text.startsWith(kAfterToken);
  if (after_token) text = text.sliced(qsizetype{sizeof kAfterToken - 1});
  const qsizetype tab = text.indexOf('\t');
  if (tab < 0) return std::nullopt;  // no card without a version
  return CardLine{text, tab, after_token};
}

bool KnownCards::Read(std::shared_ptr<const Source> source, qint64 from) {
  *this = KnownCards();
  source_ = std::move(source);
  from_ = from;
  to_ = source_->Size();
  // The blocks to find a card by, and whether the hrefs rise all along.
  bool in_order = true;
  qint64 block_at = -kBlockBytes;
  QByteArray last;
  // Made once: a book of a million cards has some 15 000 blocks.
  const qint64 most_blocks = (to_ - from_) / kBlockBytes + 1;
  blocks_.reserve(static_cast<std::size_t>(most_blocks));
  block_hrefs_.reserve(most_blocks * 32);
  LineReader lines(*source_, from_, to_);
  QByteArrayView text;
  for (qint64 at = 0; lines.Next(text, at);) {
    const auto line = CardLineOf(text);
    if (!line) continue;
    if (size_ > 0 && !(QByteArrayView(last) < line->Href())) {
      in_order = false;
      break;
    }
    last.resize(line->href_size);
    std::copy_n(line->Href().data(), line->href_size, last.data());
    ++size_;
    if (line->after_token) ++marked_;
    if (at - block_at >= kBlockBytes) {
      blocks_.push_back({at, block_hrefs_.size(), line->href_size});
      block_hrefs_ += line->Href();
      block_at = at;
    }
  }
  if (lines.Failed()) {
    *this = KnownCards();
    return false;
  }
  if (in_order) return true;

  // Put in order in memory, a later line for the same href standing for
  // it, and read from there.
  QByteArray all(to_ - from_, Qt::Uninitialized);
  if (source_->Read(from_, all.size(), all.data()) != all.size()) {
    *this = KnownCards();
    return false;
  }
  std::vector<std::pair<CardLine, QByteArrayView>> read;  // with its whole line
  ForEachLine(all, [&read](QByteArrayView whole) {
    if (const auto line = CardLineOf(whole)) read.emplace_back(*line, whole);
  });
  std::stable_sort(read.begin(), read.end(),
                   [](const auto& a, const auto& b) { return a.first.Href() < b.first.Href(); });
  QByteArray sorted;
  sorted.reserve(all.size() + 1);
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (i + 1 < read.size() && read[i + 1].first.Href() == read[i].first.Href()) continue;
    sorted += read[i].second;
    sorted += '\n';
  }
  const bool taken = Read(std::make_shared<const Source>(std::move(sorted)), 0);
  reordered_ = true;
  return taken;
}

bool KnownCards::ForEachRead(const std::function<void(const CardLine& line)>& each) const {
  if (!source_) return true;
  LineReader lines(*source_, from_, to_);
  QByteArrayView text;
  for (qint64 at = 0; lines.Next(text, at);) {
    if (auto line = CardLineOf(text)) {
      line->after_token = line->after_token && !marks_taken_;
      each(*line);
    }
  }
  if (lines.Failed()) unreadable_ = true;
  return !unreadable_;
}

std::optional<KnownCard> KnownCards::FindRead(QByteArrayView href) const {
  // The last block whose first href is not above it.
  const auto after = std::upper_bound(
      blocks_.begin(), blocks_.end(), href,
      [this](QByteArrayView wanted, const Block& block) { return wanted < BlockHref(block); });
  if (after == blocks_.begin()) return std::nullopt;
  const qsizetype block = after - blocks_.begin() - 1;
  if (block != cached_block_) {
    const qint64 from = blocks_[block].at;
    const qint64 to = after != blocks_.end() ? after->at : to_;
    cached_bytes_.resize(to - from);
    cached_block_ = -1;
    if (source_->Read(from, to - from, cached_bytes_.data()) != to - from) {
      unreadable_ = true;
      return std::nullopt;
    }
    cached_block_ = block;
  }
  std::optional<KnownCard> found;
  ForEachLine(cached_bytes_, [&](QByteArrayView text) {
    const auto line = CardLineOf(text);
    if (!found && line && line->Href() == href) {
      found = CardOf({line->text, line->href_size, line->after_token && !marks_taken_});
    }
  });
  return found;
}

KnownCard KnownCards::CardOf(const CardLine& line) const {
  std::vector<QByteArrayView> fields;
  SplitFields(line.text, fields);
  KnownCard card{Unfield(fields[1]), {}, line.after_token};
  for (std::size_t f = 2; f < fields.size(); ++f) card.numbers.push_back(Unfield(fields[f]));
  return card;
}

std::optional<KnownCard> KnownCards::Find(const QString& href) const {
  const QByteArray key = Field(href);
  if (const auto changed = changed_.find(key); changed != changed_.end()) return changed->second;
  return FindRead(key);
}

bool KnownCards::Holds(const QByteArray& href) const {
  const auto changed = changed_.find(href);
  return changed != changed_.end() ? changed->second.has_value() : FindRead(href).has_value();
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

bool KnownCards::Merge(const std::function<void(QByteArrayView href, const CardLine* line,
                                                const KnownCard* changed)>& each) const {
  auto changed = changed_.begin();
  // The changed cards before `href`, and whether one stands for it.
  const auto changed_up_to = [&](QByteArrayView href) {
    for (; changed != changed_.end() && QByteArrayView(changed->first) < href; ++changed) {
      if (changed->second) each(changed->first, nullptr, &*changed->second);
    }
    return changed != changed_.end() && QByteArrayView(changed->first) == href;
  };
  const bool read = ForEachRead([&](const CardLine& line) {
    if (!changed_up_to(line.Href())) each(line.Href(), &line, nullptr);
  });
  for (; changed != changed_.end(); ++changed) {
    if (changed->second) each(changed->first, nullptr, &*changed->second);
  }
  return read;
}

void KnownCards::ForEach(
    const std::function<void(const QString& href, const KnownCard& card)>& each) const {
  Merge([&](QByteArrayView href, const CardLine* line, const KnownCard* changed) {
    each(Unfield(href), changed != nullptr ? *changed : CardOf(*line));
  });
}

void KnownCards::ForEachNumber(const std::function<void(std::string_view stored)>& each) const {
  std::vector<QByteArrayView> fields;
  Merge([&](QByteArrayView, const CardLine* line, const KnownCard* changed) {
    if (changed != nullptr) {
      for (const QString& number : changed->numbers) {
        const QByteArray stored = number.toLatin1();
        each(std::string_view(stored.data(), static_cast<std::size_t>(stored.size())));
      }
      return;
    }
    SplitFields(line->text, fields);
    for (std::size_t f = 2; f < fields.size(); ++f) StoredBytesOf(fields[f], each);
  });
}

void KnownCards::TakeAfterToken(bool every, const std::function<void(const QString& href)>& each) {
  // A pass over the read lines only where one can be named.
  if (every || (marked_ > 0 && !marks_taken_)) {
    ForEachRead([&](const CardLine& line) {
      // Not one changed since: a changed card answers for itself below.
      if ((every || line.after_token) && !changed_.contains(line.Href().toByteArray())) {
        each(Unfield(line.Href()));
      }
    });
  }
  marks_taken_ = true;
  for (auto& [href, card] : changed_) {
    if (card && (every || card->after_token)) each(Unfield(href));
    if (card) card->after_token = false;
  }
}

bool KnownCards::AsRead() const {
  return changed_.empty() && !reordered_ && (marked_ == 0 || !marks_taken_);
}

bool KnownCards::Write(QByteArray& out, const std::function<void(QByteArray&)>& spill) const {
  constexpr qsizetype kSpillAt = qsizetype{1} << 20;
  return Merge([&](QByteArrayView href, const CardLine* line, const KnownCard* changed) {
    if (changed != nullptr) {
      AppendCardLine(out, href, *changed);
    } else {
      if (line->after_token) out += kAfterToken;
      out += line->text;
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
bool WriteState(const SyncState& state, QByteArray& out,
                const std::function<void(QByteArray&)>& spill) {
  out += QByteArray(kHeader) + '\n' + Field(state.url) + '\n' + Field(state.token) + '\n';
  bool first = true;
  for (const QString& number : state.dropped) {
    if (!std::exchange(first, false)) out += '\t';
    AppendField(out, number);
  }
  out += '\n';
  return state.cards.Write(out, spill);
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

namespace {

SyncState ReadState(std::shared_ptr<const KnownCards::Source> source, const QString& url) {
  SyncState state{url, {}, {}, {}};
  // The header, the address, the token and, in version 2, the dropped
  // numbers; then a card a line.
  std::vector<QByteArray> head;
  qint64 body = 0;
  LineReader lines(*source, 0, source->Size());
  QByteArrayView line;
  for (qint64 at = 0; head.size() < 4 && lines.Next(line, at);) {
    head.push_back(line.toByteArray());
    body = at + line.size() + 1;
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
  if (body > source->Size()) return state;
  // Not read: nothing known, which only makes the next sync a whole one.
  if (!state.cards.Read(std::move(source), body)) return SyncState{url, {}, {}, {}};
  return state;
}

}  // namespace

SyncState ReadSyncState(QByteArray text, const QString& url) {
  return ReadState(std::make_shared<const KnownCards::Source>(std::move(text)), url);
}

SyncState LoadSyncState(const QString& url) {
  auto file = std::make_unique<QFile>(KnownPath());
  if (!file->open(QIODevice::ReadOnly)) return SyncState{url, {}, {}, {}};
  return ReadState(std::make_shared<const KnownCards::Source>(std::move(file)), url);
}

std::optional<phonebook::IoError> SaveSyncState(const SyncState& state) {
  const QString path = KnownPath();
  QDir().mkpath(QFileInfo(path).absolutePath());
  try {
    phonebook::WholeFileWriter file(phonebook::DefaultFileSystem(),
                                    QFile::encodeName(path).toStdString(), 0600);
    // Written as it is made: the text of a million cards is never whole in
    // memory.
    const auto put = [&](QByteArray& bytes) {
      file.Append(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
      bytes.resize(0);  // its room kept for the next megabyte
    };
    QByteArray out;
    // Not whole: the file the cards are read from was cut short since.
    if (!WriteState(state, out, put)) return phonebook::IoError(phonebook::kReadBeyondEndOfFile);
    put(out);
    file.Commit();
  } catch (const phonebook::IoError& error) {
    return error;
  }
  KeepPrivate(path);
  return std::nullopt;
}

}  // namespace carddav
