/*
 * Settles a server address into one address book to sync with, and stores a password for it.
 * CheckServer goes through target, credentials and search in that order; the first to refuse fills
 * the outcome and ends the check. KeepPassword shares no state with it, taking target and
 * credentials as arguments.
 */
#include "sync/set_up.h"

#include <utility>
#include <variant>

#include "exchange/texts.h"
#include "sync/carddav.h"
#include "sync/sync.h"

namespace carddav {

using exchange::Outcome;
using exchange::Text;

CheckedServer CheckServer(SyncTarget asked, const QString& password,
                          const std::atomic<bool>* stop) {
  CheckedServer checked;
  auto target = TargetFor(std::move(asked));
  if (auto* refused = std::get_if<Outcome>(&target)) {
    checked.outcome = std::move(*refused);
    return checked;
  }
  checked.target = std::get<SyncTarget>(std::move(target));
  // A typed password wins over a stored one, paired with the settled target's user, which may be
  // the remembered one.
  if (!password.isEmpty()) {
    checked.credentials = {checked.target.user, password};
  } else {
    auto found = CredentialsFor(checked.target, /*may_ask=*/false);
    if (auto* refused = std::get_if<Outcome>(&found)) {
      checked.outcome = std::move(*refused);
      return checked;
    }
    checked.credentials = std::get<Credentials>(std::move(found));
  }
  auto found =
      AddressBook::Find(checked.target.url, checked.credentials, checked.target.trusted, stop);
  if (const auto* error = std::get_if<Error>(&found)) {
    checked.outcome = {StatusOf(error->failure), {}, {error->text}};
    return checked;
  }
  checked.books = std::get<std::vector<QUrl>>(std::move(found));
  // With two books, say, target.url stays the address searched from until the user picks.
  if (checked.books.size() > 1) {
    checked.outcome = {
        exchange::kUsageError, {}, {Text("Адресных книг несколько; выберите одну.")}};
    return checked;
  }
  // front() needs a non-empty list, so finding no book has to arrive above as an Error.
  checked.target.url = checked.books.front();
  checked.outcome.summary =
      Text("Найдена адресная книга: %1").arg(checked.target.url.toString(QUrl::RemoveUserInfo));
  return checked;
}

std::optional<QString> KeepPassword(const SyncTarget& target, const Credentials& credentials) {
  if (KeepInSecretService(StoreServer(target.url), credentials.user, credentials.password)) {
    return std::nullopt;
  }
  // Both values go into one arg() call: a user name containing "%1" is not substituted again.
  return Text(
             "Пароль не сохранён: хранилища паролей рабочего стола нет или оно его не приняло. "
             "Окно синхронизирует само, если пароль записан в ~/.netrc (строка «machine %1 "
             "login %2 password ПАРОЛЬ», файл с правами 600).")
      .arg(target.url.host(), credentials.user);
}

}  // namespace carddav
