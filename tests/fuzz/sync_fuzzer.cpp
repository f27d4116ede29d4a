// Feeds arbitrary bytes to the readers of what the sync takes from outside:
// a WebDAV server's multistatus answers, a .netrc file, the requests and
// outcomes relayed between the command line and the window, and the sync's
// state file. The first byte picks the reader. None may crash or read out
// of bounds; what the relay and the state file read must write back as
// text that reads the same again. Built with libFuzzer (make fuzz), and as
// a plain program that replays the seed corpus in the tests.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "sync/credentials.h"
#include "sync/multistatus.h"
#include "sync/relay.h"
#include "sync/sync_state.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

bool SameOutcome(const exchange::Outcome& a, const exchange::Outcome& b) {
  return a.status == b.status && a.summary == b.summary && a.problems == b.problems;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
  switch (data[0] % 5) {
    case 0: {
      if (const auto status = carddav::ReadMultiStatusWithToken(bytes)) {
        for (const carddav::Response& response : status->responses) {
          Check(response.href.size() <= bytes.size(), "an href no longer than the answer");
        }
      }
      break;
    }
    case 1: {
      const auto entry = carddav::NetrcEntryFor(bytes, QStringLiteral("dav.example"), QString());
      if (entry) Check(!entry->password.isEmpty(), "an entry found has a password");
      break;
    }
    case 2: {
      if (const auto request = carddav::ReadRequestText(text)) {
        const auto again = carddav::ReadRequestText(carddav::RequestText(*request));
        // An address is relayed as its text: one that is no address reads
        // back as none, which the window refuses as before.
        Check(again && again->target.url.toString() == request->target.url.toString() &&
                  again->target.user == request->target.user &&
                  again->credentials.user == request->credentials.user &&
                  again->credentials.password == request->credentials.password,
              "a relayed request reads back as written");
      }
      break;
    }
    case 3: {
      if (const auto outcome = carddav::ReadOutcomeText(text)) {
        const auto again = carddav::ReadOutcomeText(carddav::OutcomeText(*outcome));
        Check(again && SameOutcome(*again, *outcome), "a relayed outcome reads back as written");
      }
      break;
    }
    case 4: {
      const QString url = QStringLiteral("https://dav.example/book/");
      const carddav::SyncState state = carddav::ReadSyncState(bytes, url);
      Check(state.url == url, "the state is the asked address's");
      Check(carddav::ReadSyncState(carddav::WriteSyncState(state), url) == state,
            "a state read writes back as text that reads the same");
      break;
    }
  }
  return 0;
}
