/*
 * Turns the XML of a multistatus body into a list of responses in one forward pass, without
 * building a tree. Each DAV: response element appends an entry, and the properties that follow are
 * written to the last entry. What an href or a status means depends on the element around it, so
 * flags carry that from one read to the next. Start elements are matched by namespace and local
 * name, so the server's prefixes do not matter.
 */
#include "sync/multistatus.h"

#include <QXmlStreamReader>
#include <utility>

namespace carddav {

std::optional<MultiStatus> ReadMultiStatusWithToken(const QByteArray& body) {
  QXmlStreamReader xml(body);
  MultiStatus status;
  std::vector<Response>& responses = status.responses;
  bool in_propstat = false;
  bool in_multistatus = false;
  bool in_principal = false;
  bool in_home = false;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isEndElement() && (xml.name() == QLatin1String("current-user-principal") ||
                               xml.name() == QLatin1String("addressbook-home-set"))) {
      // Empty in a propstat that says the server has none.
      in_principal = in_home = false;
    }
    if (xml.isEndElement() && xml.name() == QLatin1String("propstat")) in_propstat = false;
    if (!xml.isStartElement()) continue;
    const auto name = xml.name();
    const auto space = xml.namespaceUri();
    if (space == QLatin1String(kDav) && name == QLatin1String("multistatus")) {
      in_multistatus = true;
    } else if (space == QLatin1String(kDav) && name == QLatin1String("response")) {
      responses.emplace_back();
      in_principal = in_home = false;
    } else if (space == QLatin1String(kDav) && name == QLatin1String("sync-token")) {
      // Handled before the check for an empty list: the token belongs to the whole answer and may
      // come with no response at all.
      status.sync_token = xml.readElementText().trimmed();
    } else if (responses.empty()) {
      // The branches below write to the last response, so there must be one.
      continue;
    } else if (space == QLatin1String(kDav) && name == QLatin1String("propstat")) {
      in_propstat = true;
    } else if (space == QLatin1String(kDav) && name == QLatin1String("status") && !in_propstat) {
      // Outside a propstat the status is the response's own: "HTTP/1.1 404 Not Found" marks it
      // gone. Inside one it speaks only of properties.
      responses.back().gone = xml.readElementText().contains(QLatin1String(" 404"));
    } else if (space == QLatin1String(kDav) && name == QLatin1String("getetag")) {
      responses.back().etag = xml.readElementText().trimmed();
    } else if (space == QLatin1String(kDav) && name == QLatin1String("href") &&
               responses.back().href.isEmpty() && !in_principal && !in_home) {
      // Only the first href names the response; one inside the principal or home element is
      // another address.
      responses.back().href = xml.readElementText().trimmed();
    } else if (space == QLatin1String(kDav) && name == QLatin1String("collection")) {
      responses.back().collection = true;
    } else if (space == QLatin1String(kCardDav) && name == QLatin1String("addressbook")) {
      responses.back().address_book = true;
    } else if (space == QLatin1String(kCardDav) && name == QLatin1String("address-data")) {
      responses.back().address_data = xml.readElementText().toUtf8();
    } else if (space == QLatin1String(kDav) && name == QLatin1String("current-user-principal")) {
      in_principal = true;
    } else if (space == QLatin1String(kCardDav) && name == QLatin1String("addressbook-home-set")) {
      in_home = true;
    }
    if (space == QLatin1String(kDav) && name == QLatin1String("href") && !responses.empty() &&
        (in_principal || in_home)) {
      (in_principal ? responses.back().principal : responses.back().home) =
          xml.readElementText().trimmed();
      in_principal = in_home = false;
    }
  }
  // Broken or cut-off XML discards even the responses already read. A multistatus without
  // responses still counts, with an empty list.
  if (xml.hasError() || !in_multistatus) return std::nullopt;
  return status;
}

std::optional<std::vector<Response>> ReadMultiStatus(const QByteArray& body) {
  auto status = ReadMultiStatusWithToken(body);
  if (!status) return std::nullopt;
  return std::move(status->responses);
}

}  // namespace carddav
