// Inside JXLib: the request counter and the rules that decide where a request goes.
#pragma once

#include "udp_exchange.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace lh::jx {

// The process-wide request counter: each request takes its value and moves it on by one
// (wrapping at 65536). Safe on several threads at once.
std::uint16_t NextRequestCounter();

// Whether `destination` names a single host: not 0.0.0.0/8, not the limited broadcast, not
// multicast or reserved, and not the broadcast address of any local subnet. A command meant
// for one master needs this or an identifier, else it would reach every master around.
bool NamesOneHost(const in_addr& destination, std::span<const lh::udp::LocalAddress> locals);

// Where an IP settings request leaves from `local`: to the destination when it lies in the
// same /24 as `local`, else broadcast so that a master outside the host's subnets hears it.
// Without an identifier nothing is broadcast in place of an address: the request goes to the
// destination as given, so that no other master takes the settings.
std::string IpSettingsDestination(const in_addr& destination, bool hasIdentifier, const lh::udp::LocalAddress& local);

}  // namespace lh::jx
