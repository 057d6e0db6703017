// Inside the switch library: what tests reach through the static library of its code.
#pragma once

#include "BFLib.h"
#include "tftp_client.hpp"

#include <cstdint>

namespace lh::bf {

// A switch's own address that requests without a MAC address may go to: not 0.0.0.0, not
// a broadcast, multicast or reserved address.
bool UsableSwitchAddress(const SwitchRecord& record);

// Largest configuration file a backup takes from a switch: a switch's own file is a few
// kilobytes of text; a larger one is refused, and the earlier backup stays.
inline constexpr std::uint64_t kBackupFileLimit = 1u << 20;

// The TFTP waits the library's transfers use; process-wide, the protocol's own by default.
TftpTimings CurrentTftpTimings();
void SetTftpTimings(const TftpTimings& timings);

// A finished TFTP step result and the client's error text as a library result: 0 for a
// complete transfer, else BadArgument (local file), SocketError, NetworkError (no answer in time)
// or BadReply (the server refused or sent something else).
int TransferResult(int step, const char* errorText);

}  // namespace lh::bf
