// What the exchange needs from the system beyond plain sockets; one implementation per platform.
#pragma once

#include "udp_exchange.hpp"

#include <netinet/in.h>
#include <cstddef>

namespace lh::udp::platform {

// Ties the socket to the interface of `local`, so that it also receives datagrams sent to a
// broadcast address there. false when the system refuses.
bool BindToInterface(int fd, const LocalAddress& local);

// Sends one datagram out of `local`'s interface with `local`'s address as its source.
// Returns the number of bytes sent, or -1.
long SendFrom(int fd, const LocalAddress& local, const void* data, std::size_t length, const sockaddr_in& to);

}  // namespace lh::udp::platform
