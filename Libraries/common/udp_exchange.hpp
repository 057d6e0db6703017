// The UDP exchange shared by BFLib and JXLib: a request goes out once per local IPv4 address,
// on a socket of that address's own, and the replies that come back on it are collected.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <netinet/in.h>

namespace lh::udp {

// What every exported function of BFLib and JXLib returns: 0 or a count on success.
enum UdpLibResult : int {
  NetworkError = -1,
  BadArgument = -2,
  SocketError = -3,
  BadReply = -4,
  DeviceError = -6,
};

constexpr std::size_t kReceiveBufferSize = 548;
constexpr std::size_t kDrainReadSize = 1024;
constexpr std::uint16_t kSwitchPort = 5010;
constexpr std::uint16_t kIoLinkMasterPort = 4606;
constexpr const char* kBroadcastAddress = "255.255.255.255";

using ReceiveBuffer = std::array<std::uint8_t, kReceiveBufferSize>;
using Clock = std::chrono::steady_clock;

// Every wait and retry of the exchange; the defaults are the protocol's own values, tests
// scale them down.
struct UdpTimings {
  std::chrono::milliseconds receiveTimeout{1000};  // one receive attempt
  std::chrono::milliseconds retryPause{50};        // between two receive attempts
  std::chrono::milliseconds drainQuiet{500};       // draining before close ends after this silence
  int sendAttempts = 20;                           // sends per request and local address
  // Fixed waits between a request and reading its reply, so the device can act first.
  std::chrono::milliseconds settleShort{500};  // group address assignment
  std::chrono::milliseconds settle{1000};      // settings, backup, restore, load default
  std::chrono::milliseconds settleLong{3000};  // reboot
  std::chrono::milliseconds phasePause{100};   // between the phases of a file transfer
  // Bounds of our own so that a stream of datagrams cannot keep a loop going: the drain
  // before close, a receive-until-silent loop, and everything done on one address.
  std::chrono::milliseconds drainLimit{2000};
  std::chrono::milliseconds collectLimit{15000};
  std::chrono::milliseconds addressLimit{150000};
};

// The timings the libraries' exported functions use; process-wide, set once by tests.
UdpTimings CurrentUdpTimings();
void SetUdpTimings(const UdpTimings& timings);

// One local IPv4 address and the interface that carries it.
struct LocalAddress {
  std::string ifname;
  unsigned ifindex = 0;
  in_addr address{};  // network order
  in_addr netmask{};
  bool loopback = false;

  std::array<std::uint8_t, 4> Bytes() const;
  std::string Text() const;
  in_addr SubnetBroadcast() const;
};

// The socket layer's start and clean-up around an exported call (nothing to do on Linux).
int StartWinsock();
void CleanupWinsock();

// The IPv4 addresses of the interfaces that are up, in interface order; loopback addresses
// only when there is no other. -1 when the interfaces cannot be read.
int ListLocalAddresses(std::vector<LocalAddress>& out);

// Four dot-separated parts, each part's decimal digits accumulated and its low 8 bits kept
// (10.0.0.300 gives 10.0.0.44); 0, or -1 unless there are exactly four parts.
int ParseDottedIp(const char* text, std::uint8_t out[4]);
// "a.b.c.d" into out (at least 16 bytes).
void IpBytesToText(const std::uint8_t bytes[4], char* out);
// A destination must be a strict dotted quad; anything else is BadArgument, never a broadcast.
int ParseDestination(const char* text, in_addr& out);

// A UDP socket on one local address: bound to that address's interface (so a device's
// broadcast reply reaches it), sending from that address, allowed to broadcast.
class ExchangeSocket {
 public:
  ExchangeSocket() = default;
  ~ExchangeSocket();
  ExchangeSocket(ExchangeSocket&& other) noexcept;
  ExchangeSocket& operator=(ExchangeSocket&& other) noexcept;
  ExchangeSocket(const ExchangeSocket&) = delete;
  ExchangeSocket& operator=(const ExchangeSocket&) = delete;

  // 0 open; 1 no buffer space; -1 the socket could not be created; 2 it could not be bound;
  // 3 broadcast could not be allowed. The socket stays to be closed on 2 and 3.
  // The port differs from every port in avoidPorts (earlier addresses of the same walk).
  int OpenBroadcastSocket(const LocalAddress& local, const UdpTimings& timings,
                          std::span<const std::uint16_t> avoidPorts = {});

  // 0 sent, 1 the send failed, BadArgument for a destination that is not a dotted quad.
  // After a unicast send only datagrams from that address are received.
  int SendToDevice(const void* message, std::size_t length, const char* destination, std::uint16_t port);

  // One datagram into buffer (cleared first); up to `retries` further attempts after a
  // time-out, with a pause between. Length (0 for an empty datagram) or -1.
  int ReceiveFromDevice(ReceiveBuffer& buffer, int retries);
  // One attempt: length or -1.
  int ReceiveDatagram(ReceiveBuffer& buffer);
  // Receives with `retries` as above until an attempt brings nothing, `onDatagram` returns
  // false, or the collect limit passes. Returns the number of datagrams handed over.
  int ReceiveUntilSilent(ReceiveBuffer& buffer, int retries,
                         const std::function<bool(std::span<const std::uint8_t>)>& onDatagram);

  // Drains late replies (until drainQuiet passes without one, at most drainLimit), then closes.
  void CloseSocketGracefully();

  bool IsOpen() const { return fd_ >= 0; }
  std::uint16_t LocalPort() const { return port_; }
  const LocalAddress& Local() const { return local_; }
  // No receive of this socket waits past this point.
  void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }
  Clock::time_point Deadline() const { return deadline_; }

 private:
  int ReceiveUntil(ReceiveBuffer& buffer, Clock::time_point until);
  bool Accepts(const sockaddr_in& from) const;
  void CloseNow();

  int fd_ = -1;
  std::uint16_t port_ = 0;
  LocalAddress local_;
  UdpTimings timings_;
  Clock::time_point deadline_{};
  bool unicast_ = false;
  in_addr peer_{};
};

// The frame of an exported call: starts the socket layer, lists the local addresses, runs
// exchanges on them one after the other, and cleans up at the end.
class AddressWalk {
 public:
  explicit AddressWalk(const UdpTimings& timings = CurrentUdpTimings());
  ~AddressWalk();
  AddressWalk(const AddressWalk&) = delete;
  AddressWalk& operator=(const AddressWalk&) = delete;

  // 0, or NetworkError when the socket layer or the addresses cannot be had.
  int Start();
  const std::vector<LocalAddress>& Addresses() const { return addresses_; }
  const UdpTimings& Timings() const { return timings_; }

  // One request on one local address: open a socket, send up to sendAttempts times until a
  // send succeeds, wait `settle`, let `receive` read the replies, close gracefully.
  // SocketError when the socket could not be opened or nothing was sent; BadArgument for a
  // destination that is not a dotted quad (before any socket is opened); else what
  // `receive` returns (0 when it is empty).
  int Exchange(const LocalAddress& local, std::span<const std::uint8_t> message, const char* destination,
               std::uint16_t port, std::chrono::milliseconds settle,
               const std::function<int(ExchangeSocket&)>& receive = {});

  // Opens a socket on a port that no earlier socket of this walk had.
  int OpenBroadcastSocket(const LocalAddress& local, ExchangeSocket& socket);

 private:
  UdpTimings timings_;
  std::vector<LocalAddress> addresses_;
  std::vector<std::uint16_t> usedPorts_;
  bool started_ = false;
};

}  // namespace lh::udp
