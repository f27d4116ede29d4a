// What a later start and the copy holding the claim say to each other over
// the claim's socket: one request line, then the holder's reply.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

namespace app::claim_protocol {

// The request's first byte: bring the window to the front (followed by the
// activation token the start was given), only whether a copy runs, or a
// sync relayed from the command line (followed by its request).
inline constexpr char kFrontRequest = 'F';
inline constexpr char kWhetherThere = '?';
inline constexpr char kSync = 'S';
inline constexpr char kRequestEnd = '\n';
// The holder's reply once it has acted, followed by a sync's outcome.
inline constexpr char kDone = 'A';

// Whether the process at the other end of the connection `fd` is `user`'s.
inline bool PeerIs(int fd, uid_t user) {
  ucred peer = {};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == user;
}

}  // namespace app::claim_protocol
