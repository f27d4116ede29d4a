/*
 * Carries out the program's options without a window, and turns a start's arguments into a request
 * for the window and back. RunCommandLine refuses bad combinations first and does its work last;
 * an export, import or sync ends in Finish, which prints the outcome and hands back its exit
 * status. Export and status return before the claim on the data file is made, while an import or
 * sync done here runs under it. A plain sync met by an answering window goes through
 * SyncThroughWindow instead. Separately, RequestText writes the line that RequestOfText reads in
 * the running copy.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>
#include <cstdio>

#include "app/qt_texts.h"
#include "app/single_copy.h"
#include "exchange/transfer.h"
#include "phonebook/data_file.h"
#include "reports/outside_text.h"
#include "sync/relay.h"
#include "sync/sync.h"

namespace {

// The command line's texts, through Qt's translation (their source
// language is Russian).
QString Text(const char* source) { return QCoreApplication::translate("phonebook", source); }

// Writes `line`, which may hold text from outside, as one line of text:
// no character of it acts on the terminal.
void Print(std::FILE* stream, const QString& line) {
  // An outcome without a summary prints no empty line; blank lines in a list given to PrintLines
  // are left out too.
  if (line.isEmpty()) return;
  // The text is an argument and not the format, so a percent sign in it prints as itself.
  std::fprintf(stream, "%s\n", qUtf8Printable(reports::ForTerminal(line)));
}

void PrintLines(std::FILE* stream, const QStringList& lines) {
  for (const QString& line : lines) Print(stream, line);
}

// Problems alone do not make the exit a failure: a relayed sync with status 0 and a note from
// OfferToKeep prints that note on standard error and still returns 0.
int Finish(const exchange::Outcome& outcome) {
  Print(stdout, outcome.summary);
  for (const QString& problem : outcome.problems) Print(stderr, problem);
  return outcome.status;
}

int UsageError(const QString& message) {
  Print(stderr, message);
  Print(stderr, Text("Справка: phonebook --help"));
  return exchange::kUsageError;
}

// A sync of the data file that a window holds: the window syncs, so that
// what it receives reaches its picker and nothing is written past it. The
// password, where needed, is found here, where there is a terminal to ask
// it on.
exchange::Outcome SyncThroughWindow(const carddav::SyncTarget& asked) {
  // Each of the two steps yields either its value or an Outcome that ends the sync, returned
  // before anything is sent to the window. The target comes first because the credentials are
  // looked up for it.
  auto target = carddav::TargetFor(asked);
  if (auto* refused = std::get_if<exchange::Outcome>(&target)) return std::move(*refused);
  auto credentials = carddav::CredentialsFor(std::get<carddav::SyncTarget>(target), true);
  if (auto* refused = std::get_if<exchange::Outcome>(&credentials)) return std::move(*refused);
  // Both values are moved out here, so `target` and `credentials` are not to be read below;
  // `request` keeps them for the offer after the reply.
  const carddav::RelayedSync request{std::get<carddav::SyncTarget>(std::move(target)),
                                     std::get<carddav::Credentials>(std::move(credentials))};
  const auto reply =
      app::SingleCopy::RelaySync(phonebook::kDataFileName, carddav::RequestText(request));
  auto outcome = reply ? carddav::ReadOutcomeText(*reply) : std::nullopt;
  // No reply and a reply that cannot be read end alike. The window's side drops a request it
  // cannot read without answering, which also leads here.
  if (!outcome) {
    return {exchange::kDataFileInUse,
            {},
            {Text("Файл %1 открыт в окне программы, и окно не провело синхронизацию: "
                  "закройте окно и повторите. Ничего не передано.")
                 .arg(QLatin1String(phonebook::kDataFileName))}};
  }
  if (outcome->status == 0) {
    // Offered only after status 0, so credentials of a sync that failed are not offered for
    // keeping.
    if (const auto not_kept = carddav::OfferToKeep(request.target, request.credentials)) {
      outcome->problems.push_back(*not_kept);
    }
  }
  return std::move(*outcome);
}

}  // namespace

int RunCommandLine(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  // Comes before the parser is filled, since Qt translates the descriptions of its help and
  // version options as they are added.
  app::InstallRussianQtTexts(app);
  QCoreApplication::setApplicationName(QStringLiteral("phonebook"));
  QCoreApplication::setApplicationVersion(QStringLiteral(PHONEBOOK_VERSION));

  QCommandLineParser parser;
  parser.setApplicationDescription(
      Text("Персональный телефонный справочник. Без параметров открывает окно; с именами файлов\n"
           "контактов (phonebook ФАЙЛ…) открывает окно и добавляет их, как меню «Импорт…»; с\n"
           "параметрами выгружает или загружает записи файла %1 текущей папки и завершается.")
          .arg(QLatin1String(phonebook::kDataFileName)));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption export_to(
      QStringLiteral("export"),
      Text("Выгрузить все записи в ФАЙЛ: .vcf (vCard 3.0) или .csv; - для "
           "стандартного вывода (с --format)."),
      Text("ФАЙЛ"));
  const QCommandLineOption import_from(
      QStringLiteral("import"),
      Text("Добавить контакты из ФАЙЛА vCard, CSV или LDIF; - для стандартного ввода."),
      Text("ФАЙЛ"));
  const QCommandLineOption format(QStringLiteral("format"), Text("Формат выгрузки: vcf или csv."),
                                  Text("ФОРМАТ"));
  const QCommandLineOption sync(
      QStringLiteral("sync"),
      Text("Синхронизировать записи с адресной книгой CardDAV по АДРЕСУ (после параметров); без "
           "адреса — с той, что запомнена для этого файла. Пароль берётся из ~/.netrc, из "
           "хранилища паролей "
           "рабочего стола или спрашивается. Пока файл открыт в окне, синхронизирует окно."));
  const QCommandLineOption user(QStringLiteral("user"),
                                Text("Имя пользователя на сервере адресной книги."), Text("ИМЯ"));
  const QCommandLineOption ca_file(
      QStringLiteral("ca-file"),
      Text("Доверять сертификатам из ФАЙЛА (PEM) для сервера адресной книги, кроме тех, которым "
           "доверяет система; запоминается для этого сервера."),
      Text("ФАЙЛ"));
  const QCommandLineOption status(
      QStringLiteral("status"),
      Text("С --sync: показать запомненную адресную книгу и когда и чем закончилась последняя "
           "синхронизация (также те, что окно провело само), ничего не передавая."));
  const QCommandLineOption merge_people(
      QStringLiteral("merge-people"),
      Text("С --sync: карточки, которые прежние версии программы клали на сервер по одной на "
           "номер, сделать одной карточкой на человека."));
  const QCommandLineOption search_provider(
      QStringLiteral("search-provider"),
      Text("Отвечать поиску рабочего стола (GNOME Shell, KRunner) по справочнику домашней папки; "
           "её запускает сама шина сеанса D-Bus. Без других параметров."));
  parser.addOptions(
      {export_to, import_from, format, sync, user, ca_file, status, merge_people, search_provider});
  parser.addPositionalArgument(Text("АДРЕС"), Text("Адрес адресной книги, для --sync."),
                               Text("[АДРЕС]"));

  // Unlike process(), parse() neither prints nor exits: errors, help and version are left to the
  // code below, which prints through Print.
  if (!parser.parse(QCoreApplication::arguments())) return UsageError(parser.errorText());
  // An option given twice would leave one of its files unused.
  for (const QCommandLineOption& option : {export_to, import_from, format, user, ca_file}) {
    // value() gives only the last of several: `--export a.vcf --export b.vcf` would write b.vcf
    // alone. --sync takes no value, so repeating it loses nothing.
    if (parser.values(option).size() > 1) {
      return UsageError(
          Text("Параметр --%1 указан больше одного раза.").arg(option.names().constFirst()));
    }
  }
  // --help-all is asked by name because the option that addHelpOption returns does not cover it.
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    PrintLines(stdout, parser.helpText().trimmed().split(u'\n'));
    return 0;
  }
  if (parser.isSet(version)) {
    Print(stdout, QStringLiteral("phonebook ") + QCoreApplication::applicationVersion());
    return 0;
  }
  // main serves a lone --search-provider before coming here, so one found here came with something
  // else.
  if (parser.isSet(search_provider)) {
    return UsageError(Text("--search-provider указывается без других параметров."));
  }
  // With --sync the first argument is the address and the message names those after it: for
  // `--sync A B` it names B. Without --sync it names them all.
  const qsizetype addresses = parser.isSet(sync) ? 1 : 0;
  if (parser.positionalArguments().size() > addresses) {
    return UsageError(Text("Лишние аргументы: ") +
                      parser.positionalArguments().mid(addresses).join(u' '));
  }
  // Counts the actions asked for: none gives 0, `--export a.vcf --import b.csv` gives 2, and both
  // are refused. The code below relies on exactly one being set.
  if (int{parser.isSet(export_to)} + int{parser.isSet(import_from)} + int{parser.isSet(sync)} !=
      1) {
    return UsageError(Text("Нужен ровно один из параметров --export, --import и --sync."));
  }
  for (const QCommandLineOption& option : {user, ca_file, status, merge_people}) {
    if (parser.isSet(option) && !parser.isSet(sync)) {
      return UsageError(Text("--%1 относится к --sync.").arg(option.names().constFirst()));
    }
  }

  if (parser.isSet(export_to)) {
    const QString path = parser.value(export_to);
    // A given --format decides alone: `--export list.csv --format vcf` asks for vcf, and an
    // unknown format name is refused even where the file's name would do.
    const auto chosen = parser.isSet(format) ? exchange::FormatNamed(parser.value(format))
                                             : exchange::FormatOfFile(path);
    if (!chosen) {
      return UsageError(
          Text("Формат выгрузки не известен: укажите --format vcf или "
               "--format csv, или имя файла .vcf или .csv."));
    }
    return Finish(exchange::ExportEntries(path, *chosen));
  }

  if (parser.isSet(format)) return UsageError(Text("--format относится к --export."));
  // --sync is certainly set here, as --status without it was refused above. Having no address book
  // remembered is an answer too, with status 0.
  if (parser.isSet(status)) {
    const auto said = carddav::SyncStatusText();
    PrintLines(stdout, said ? *said
                            : QStringList{Text("Адресная книга для этого файла не запомнена: "
                                               "phonebook --sync АДРЕС.")});
    return 0;
  }
  // While the claim is held no window can open the data file; an open
  // window refuses the import, and syncs itself.
  // Only asked whether it runs, a window holding the file stays where it
  // is.
  const app::SingleCopy claim(phonebook::kDataFileName, app::Ask::kWhetherThere);
  // Only a warning: neither test of the claim below matches this state, so the import or sync goes
  // on unguarded.
  if (claim.State() == app::Claim::kUnguarded) {
    Print(stderr, QStringLiteral("phonebook: ") + Text(app::kUnguardedWarning));
  }
  // Without an address value(0) is an empty string and the URL is empty, which stands for the
  // remembered address book.
  const carddav::SyncTarget sync_target{
      QUrl(parser.positionalArguments().value(0)), parser.value(user), parser.value(ca_file), {}};
  // The relayed request has no place for --merge-people, so that sync falls through to the refusal
  // below and needs the window closed.
  if (parser.isSet(sync) && claim.State() == app::Claim::kOtherAnswers &&
      !parser.isSet(merge_people)) {
    return Finish(SyncThroughWindow(sync_target));
  }
  // Reached with an answering window by an import or --merge-people, and with a silent one by any
  // sync or import.
  if (claim.State() == app::Claim::kOtherAnswers || claim.State() == app::Claim::kOtherSilent) {
    return Finish({exchange::kDataFileInUse,
                   {},
                   {Text("Файл %1 открыт в окне программы: закройте окно и "
                         "повторите. Ничего не добавлено.")
                        .arg(QLatin1String(phonebook::kDataFileName))}});
  }
  if (parser.isSet(sync)) {
    exchange::Outcome outcome = carddav::Sync(sync_target, parser.isSet(merge_people));
    // Recorded for failures as well as successes, before the outcome is printed.
    carddav::RememberOutcome(outcome);
    return Finish(std::move(outcome));
  }
  // Only --import is left, by the count made above.
  return Finish(exchange::ImportContacts(parser.value(import_from)));
}

namespace app {

namespace {

// Both directions use these prefixes, and neither begins a file URL, so a part's start tells its
// kind.
const QString kShowScheme = QStringLiteral("x-phonebook-show:");
const QString kFindScheme = QStringLiteral("x-phonebook-find:");

}  // namespace

// Runs before any application object exists, so it reads argv itself. An empty result with
// arguments present makes main call RunCommandLine; with no arguments it is a plain start.
WindowRequest WindowRequestOf(int argc, char* argv[]) {
  WindowRequest request;
  if (argc == 3) {
    const QString option = QString::fromLocal8Bit(argv[1]);
    const QString value = QString::fromLocal8Bit(argv[2]);
    if (option == QLatin1String("--show") && !value.isEmpty()) request.show = value;
    if (option == QLatin1String("--find") && !value.trimmed().isEmpty()) request.find = value;
    // Two file names also make argc 3 and go on to the loop. So does `--find` with a blank text,
    // which the loop then turns away for its leading dash.
    if (!request.Empty()) return request;
  }
  for (int i = 1; i < argc; ++i) {
    const QString argument = QString::fromLocal8Bit(argv[i]);
    // Anything but a file that is there is the command line's to refuse.
    const QFileInfo file(argument);
    // One unfit argument drops the files already gathered: `a.vcf missing.vcf` asks nothing of the
    // window, even if a.vcf is there.
    if (argument.startsWith(u'-') || !file.isFile()) return {};
    // Made absolute because the request may be carried out by a copy running in another folder.
    request.files.push_back(file.absoluteFilePath());
  }
  return request;
}

std::string RequestText(const WindowRequest& request) {
  // Each part a URL: encoded, no part holds a space or a line end.
  QByteArrayList parts;
  for (const QString& file : request.files) parts.push_back(QUrl::fromLocalFile(file).toEncoded());
  if (!request.show.isEmpty()) {
    parts.push_back(kShowScheme.toLatin1() + QUrl::toPercentEncoding(request.show));
  }
  if (!request.find.isEmpty()) {
    parts.push_back(kFindScheme.toLatin1() + QUrl::toPercentEncoding(request.find));
  }
  return parts.join(' ').toStdString();
}

// Parts of no known kind are skipped, so empty text, which splits into one empty part, gives an
// empty request. Of several --show or --find parts the last one counts, while files add up.
WindowRequest RequestOfText(const std::string& text) {
  WindowRequest request;
  for (const QByteArray& part : QByteArray::fromStdString(text).split(' ')) {
    const QString said = QString::fromLatin1(part);
    if (said.startsWith(kShowScheme)) {
      // The prefix is plain ASCII, so its length in characters is also its length in the bytes of
      // `part`.
      request.show = QUrl::fromPercentEncoding(part.mid(kShowScheme.size()));
    } else if (said.startsWith(kFindScheme)) {
      request.find = QUrl::fromPercentEncoding(part.mid(kFindScheme.size()));
    } else if (const QUrl file = QUrl::fromEncoded(part); file.isLocalFile()) {
      request.files.push_back(file.toLocalFile());
    }
  }
  return request;
}

}  // namespace app
