#include "ui/text_codec.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace ui {
namespace {

constexpr char kCodePage[] = "windows-1251";
constexpr char kUnmappable = '?';

}  // namespace

std::string ToWindows1251(const QString& text) {
  QStringEncoder encoder(kCodePage);
  const QByteArray whole = encoder.encode(text);
  if (!encoder.hasError()) return whole.toStdString();

  // The converter marks what it cannot map with its own substitute byte,
  // which a real character may also map to: redo it one character at a time.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    QStringEncoder single(kCodePage);
    const QByteArray encoded = single.encode(QStringView(text).mid(i, length));
    if (single.hasError() || encoded.isEmpty()) {
      bytes += kUnmappable;
    } else {
      bytes.append(encoded.constData(), static_cast<std::size_t>(encoded.size()));
    }
    i += length - 1;
  }
  return bytes;
}

QString FromWindows1251(std::string_view bytes) {
  QStringDecoder decoder(kCodePage);
  return decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

}  // namespace ui
