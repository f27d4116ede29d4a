// The program's exit statuses, as its manual page's EXIT STATUS lists
// them; beside 0 and 1, as BSD's sysexits name them.
#pragma once

namespace exchange {

// The window's last write at exit failed, or the copy that holds the data
// file does not answer.
inline constexpr int kWindowFailed = 1;
inline constexpr int kUsageError = 64;            // EX_USAGE
inline constexpr int kMalformedInput = 65;        // EX_DATAERR
inline constexpr int kUnreadableInput = 66;       // EX_NOINPUT
inline constexpr int kNoDisplay = 69;             // EX_UNAVAILABLE: none for the window
inline constexpr int kServerUnreachable = 69;     // EX_UNAVAILABLE: a sync's server
inline constexpr int kUnwritableOutput = 73;      // EX_CANTCREAT
inline constexpr int kDataFileFailed = 74;        // EX_IOERR
inline constexpr int kDataFileInUse = 75;         // EX_TEMPFAIL
inline constexpr int kServerAnswerUnusable = 76;  // EX_PROTOCOL
inline constexpr int kLoginRefused = 77;          // EX_NOPERM
inline constexpr int kImportStopped = 130;        // stopped by the user, as by Ctrl+C

}  // namespace exchange
