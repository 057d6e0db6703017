// The fourteen exports of the switch library. Each runs its exchanges over every local IPv4
// address (udp_exchange.hpp) and moves files with the TFTP client.
#include "BFLib.h"

#include "bf_library.hpp"
#include "bf_protocol.hpp"
#include "tftp_client.hpp"
#include "udp_exchange.hpp"

#include <sys/stat.h>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace lh::bf {
namespace {

using namespace lh::udp;
using std::chrono::milliseconds;
using Message = std::vector<std::uint8_t>;

// Remote names handed to Transfer for the three kinds of upload. They are paths on the switch, not
// on this host, and a backup passes a null name instead.
constexpr const char* kRestoreFile = "/home/Quagga.conf";
constexpr const char* kFirmwareFile = "/home/firmware.bin";
constexpr const char* kBootloaderFile = "/home/bootloader.bin";

// Guards g_tftpTimings. Both accessors copy the whole structure under the lock, so a reader gets
// one consistent set of waits even while another thread replaces it.
std::mutex g_tftpLock;
TftpTimings g_tftpTimings;

std::string SwitchAddress(const SwitchRecord& record) {
  char text[16];
  IpBytesToText(record.IpAddress, text);
  return text;
}

// Starts the walk. A host without any IPv4 address gets NetworkError: nothing could be sent.
int StartWalk(AddressWalk& walk) {
  if (walk.Start() != 0 || walk.Addresses().empty()) return NetworkError;
  return 0;
}

// perAddress on every local address in turn; with untilValid the first 0 ends the walk.
// The last result is returned.
int Walk(AddressWalk& walk, bool untilValid, const std::function<int(const LocalAddress&)>& perAddress) {
  // This starting value is what an empty address list returns. When no address succeeds, the last
  // failure wins: BadReply on the first address and silence on the second give NetworkError.
  int result = NetworkError;
  for (const LocalAddress& local : walk.Addresses()) {
    result = perAddress(local);
    if (untilValid && result == 0) break;
  }
  return result;
}

// One request and the rules for judging its answer, filled in by the callers of AckWalk. The
// defaults mean a broadcast with no settling time and a single receive. The message and the check
// use the same values on each local address the walk reaches.
struct AckExchange {
  Message message;
  bool toSwitch = false;  // the switch's own address, else the broadcast address
  milliseconds settle{0};
  int retries = 1;   // of each receive
  int receives = 1;  // receives until one brings a datagram
  // The TLV type that counts as the acknowledgement. Each user sets it, because the default stands
  // for no particular answer.
  std::uint32_t expected = 0;
  bool errorPasses = false;  // an error text gives DeviceError, else BadReply
  // Borrowed, not owned: the structure and the buffers it points to must outlive the walk. Null
  // means that the caller wants only the result code.
  const AckOutput* out = nullptr;
};

int ReceiveAck(ExchangeSocket& socket, const SwitchRecord& record, const AckExchange& x) {
  ReceiveBuffer buffer;
  int n = -1;
  // Further receives cover silence only. The first datagram ends the loop even if it then fails
  // the check, so a wrong reply is not followed by another receive on this address.
  for (int i = 0; i < x.receives && n < 0; ++i) n = socket.ReceiveFromDevice(buffer, x.retries);
  if (n < 0) return NetworkError;
  const int r = CheckAcknowledgement(std::span(buffer.data(), static_cast<std::size_t>(n)), record, x.expected, x.out);
  // A caller that did not ask for error texts sees them as an ordinary bad reply. BFFWUpgrade
  // depends on this, as it compares with BadReply to decide whether to go on to the reboot.
  return r == DeviceError && !x.errorPasses ? BadReply : r;
}

// A request answered by an acknowledgement; the first local address with a valid one ends
// the walk.
int AckWalk(AddressWalk& walk, const SwitchRecord& record, const AckExchange& x) {
  const std::string destination = x.toSwitch ? SwitchAddress(record) : kBroadcastAddress;
  return Walk(walk, true, [&](const LocalAddress& local) {
    return walk.Exchange(local, x.message, destination.c_str(), kSwitchPort, x.settle,
                         [&](ExchangeSocket& socket) { return ReceiveAck(socket, record, x); });
  });
}

// A request without a reply, sent on every local address; the last address's result.
int SendWalk(AddressWalk& walk, const Message& message, const std::string& destination) {
  // Without a reply nothing shows which local address reaches the switch, so the walk must not
  // stop at the first successful send.
  return Walk(walk, false, [&](const LocalAddress& local) {
    return walk.Exchange(local, message, destination.c_str(), kSwitchPort, milliseconds(0));
  });
}

// Broadcasts a settings request and lets CheckSettingsReply judge the answer, which on acceptance
// also writes the new values into the record. With untilValid false the request goes out on every
// local address even after a valid reply, and a later address's failure then becomes the result.
int SettingsWalk(AddressWalk& walk, SwitchRecord& record, const Message& message, milliseconds settle,
                 bool untilValid) {
  return Walk(walk, untilValid, [&](const LocalAddress& local) {
    return walk.Exchange(local, message, kBroadcastAddress, kSwitchPort, settle, [&](ExchangeSocket& socket) {
      ReceiveBuffer buffer;
      const int n = socket.ReceiveFromDevice(buffer, 1);
      if (n < 0) return static_cast<int>(NetworkError);
      return CheckSettingsReply(std::span(buffer.data(), static_cast<std::size_t>(n)), record);
    });
  });
}

// The request is broadcast, so the MAC address inside it is what singles out the switch. An error
// text reaches the caller as DeviceError, unlike in the upgrade requests.
int RebootWalk(AddressWalk& walk, const SwitchRecord& record) {
  AckExchange x;
  x.message = RebootRequest(RecordMac(record));
  x.settle = walk.Timings().settleLong;
  x.expected = kTlvRebootAck;
  x.errorPasses = true;
  return AckWalk(walk, record, x);
}

// The reboot that completes a firmware upgrade: replies that fail the checks are passed
// over until a valid one comes or the switch falls silent.
int RebootAfterUpgrade(AddressWalk& walk, const SwitchRecord& record) {
  const Message message = RebootAfterUpgradeRequest(RecordMac(record));
  return Walk(walk, true, [&](const LocalAddress& local) {
    return walk.Exchange(local, message, kBroadcastAddress, kSwitchPort, walk.Timings().settleLong,
                         [&](ExchangeSocket& socket) {
                           bool valid = false;
                           ReceiveBuffer buffer;
                           // The handler returns true to keep reading and false to stop. Late
                           // answers to the upgrade request may still arrive here, so one reply
                           // that fails the check must not end the exchange.
                           socket.ReceiveUntilSilent(buffer, 1, [&](std::span<const std::uint8_t> reply) {
                             valid = CheckAcknowledgement(reply, record, kTlvRebootAck) == 0;
                             return !valid;
                           });
                           // Silence and a series of unusable replies both become NetworkError,
                           // which makes the walk try the next local address.
                           return valid ? 0 : static_cast<int>(NetworkError);
                         });
  });
}

// Runs one complete TFTP transfer with the switch as server. A null remoteName selects reading
// into localPath, capped at kBackupFileLimit; otherwise localPath is written to the switch under
// that name.
int Transfer(const SwitchRecord& record, const char* localPath, const char* remoteName) {
  if (StartWinsock() != 0) return NetworkError;
  const std::string server = SwitchAddress(record);
  CTFTPClient client(CurrentTftpTimings());
  int step = remoteName == nullptr ? client.StartRead(server.c_str(), localPath, kBackupFileLimit)
                                   : client.StartWrite(server.c_str(), localPath, remoteName);
  // Only kContinue means that there are packets left to exchange. Any other value from the start
  // call is already final and goes straight to TransferResult along with the client's error text.
  if (step == CTFTPClient::kContinue) step = RunTftpTransfer(client);
  const int result = TransferResult(step, client.GetErrorText());
  // Balances StartWinsock above. There is no return between the two, and a new early exit would
  // have to call this as well.
  CleanupWinsock();
  return result;
}

// Tells whether the path names a regular file that this process can open; null and empty paths
// give false. Callers ask before the announcement, so an unusable path costs no network traffic.
bool ReadableFile(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  struct stat st {};
  // Opening alone is not enough, since on Linux a directory can be opened for reading too. The
  // file type is taken from the open descriptor rather than from a second look at the path.
  const bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  std::fclose(f);
  return regular;
}

// The announcement before a file goes to the switch, on every local address.
int Announce(const SwitchRecord& record) {
  AddressWalk walk;
  if (StartWalk(walk) != 0) return NetworkError;
  return SendWalk(walk, SingleRequest(kTlvUploadAnnounce), SwitchAddress(record));
}

void Pause() { std::this_thread::sleep_for(CurrentUdpTimings().phasePause); }

// Announcement, pause, transfer: the upgrade paths up to their request.
int SendImage(const SwitchRecord& record, const char* imagePath, const char* remoteName) {
  // The order matters: check the local file, announce, wait, transfer. A failure at any step
  // returns at once, so the caller sends no upgrade request for an image that did not arrive. The
  // second pause separates the end of the transfer from that request.
  if (!ReadableFile(imagePath)) return BadArgument;
  int r = Announce(record);
  if (r != 0) return r;
  Pause();
  r = Transfer(record, imagePath, remoteName);
  if (r != 0) return r;
  Pause();
  return 0;
}

// Settling time stays zero here; the wait for a slow switch comes from up to ten receives, each
// given ten retries. These stop at the first datagram. An error text comes back as BadReply
// because errorPasses is left false.
int UpgradeRequest(AddressWalk& walk, const SwitchRecord& record, std::uint32_t request, std::uint32_t ack) {
  AckExchange x;
  x.message = SingleRequest(request);
  x.toSwitch = true;
  x.retries = 10;
  x.receives = 10;
  x.expected = ack;
  return AckWalk(walk, record, x);
}

// A one-item request to the switch's own address and its acknowledgement, in a walk of its own.
int SwitchRequest(const SwitchRecord& record, std::uint32_t request, std::uint32_t ack, int retries, bool errorPasses) {
  // Opened only now, after any transfer the caller made, and closed again on return.
  AddressWalk walk;
  if (StartWalk(walk) != 0) return NetworkError;
  AckExchange x;
  x.message = SingleRequest(request);
  x.toSwitch = true;
  x.settle = walk.Timings().settle;
  x.retries = retries;
  x.expected = ack;
  x.errorPasses = errorPasses;
  return AckWalk(walk, record, x);
}

}  // namespace

bool UsableSwitchAddress(const SwitchRecord& record) {
  const std::uint8_t* a = record.IpAddress;
  const bool unspecified = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0;
  // Requests without a MAC address act on whichever switch receives them: never to a group.
  return !unspecified && a[0] < 224;
}

TftpTimings CurrentTftpTimings() {
  std::lock_guard<std::mutex> lock(g_tftpLock);
  return g_tftpTimings;
}

// Affects transfers that start afterwards; a running one was given its own copy of the timings
// when its client was constructed.
void SetTftpTimings(const TftpTimings& timings) {
  std::lock_guard<std::mutex> lock(g_tftpLock);
  g_tftpTimings = timings;
}

int TransferResult(int step, const char* errorText) {
  if (step == CTFTPClient::kFinished) return 0;
  // A null text is treated as empty. It matches none of the texts below, so an unfinished transfer
  // without an explanation becomes BadReply.
  const std::string text = errorText == nullptr ? "" : errorText;
  // The comparisons are exact, including the final full stop. Rewording a message in the TFTP
  // client without changing it here would turn, for example, a timeout from NetworkError into
  // BadReply.
  if (text == "Can't open file.") return BadArgument;
  if (text == "Could not create socket." || text == "Not connected.") return SocketError;
  if (text == "Read wait timeout." || text == "Can't get packet." || text == "No answer." || text == "Select error." ||
      text == "recv error." || text == "Read took too long.") {
    return NetworkError;
  }
  return BadReply;
}

}  // namespace lh::bf

using namespace lh::bf;
using namespace lh::udp;

namespace {

// Collects answers from all local addresses into one array and returns the number stored. Start is
// called directly instead of StartWalk, so a host with no addresses gets a count of 0, not an
// error.
int Search(SwitchRecord* records, BFSwitchFoundCallback callback, void* context) {
  if (records == nullptr) return BadArgument;
  AddressWalk walk;
  if (walk.Start() != 0) return NetworkError;
  const auto message = SearchRequest();
  int count = 0;
  for (const LocalAddress& local : walk.Addresses()) {
    // The exchange result is ignored on purpose: one address that cannot send must not discard
    // switches found through the others. Records are not compared with each other, so a switch
    // heard through two addresses takes two places.
    walk.Exchange(local, message, kBroadcastAddress, kSwitchPort, std::chrono::milliseconds(0),
                  [&](ExchangeSocket& socket) {
                    ReceiveBuffer buffer;
                    // Replies beyond the array's room are still read, so they do not linger.
                    socket.ReceiveUntilSilent(buffer, 1, [&](std::span<const std::uint8_t> reply) {
                      SwitchRecord found;
                      // The reply is read into a local record first, so a rejected one leaves the
                      // caller's array untouched. The bound is tested before the parsing and keeps
                      // the index at 254 or below.
                      if (count < BF_SEARCH_RECORDS && ReadSearchReply(reply, found)) {
                        records[count] = found;
                        if (callback != nullptr)
                          callback(context, BF_SWITCH_FOUND_MESSAGE, static_cast<uintptr_t>(count), 0);
                        // Raised only after the callback, which therefore receives the index of
                        // the record just stored: 0 for the first switch.
                        ++count;
                      }
                      return true;
                    });
                    return 0;
                  });
  }
  return count;
}

}  // namespace

BFLIB_API int BFSchNetWork(SwitchRecord* records) { return Search(records, nullptr, nullptr); }

BFLIB_API int BFSchNetWorkMsg(SwitchRecord* records, BFSwitchFoundCallback callback, void* context) {
  return Search(records, callback, context);
}

BFLIB_API int BFModDhcpSettings(SwitchRecord* record, int flag) {
  if (record == nullptr || flag < 0 || flag > 1) return BadArgument;
  AddressWalk walk;
  if (StartWalk(walk) != 0) return NetworkError;
  const auto message = DhcpSettingsRequest(RecordMac(*record), static_cast<std::uint8_t>(flag));
  // The walk ends at the first valid reply, so the record is not updated again from a later
  // address.
  return SettingsWalk(walk, *record, message, walk.Timings().settle, true);
}

BFLIB_API int BFModIPSettings(SwitchRecord* record, const char* ipAddress, const char* subnetMask,
                              const char* defaultGateway) {
  if (record == nullptr || (ipAddress == nullptr && subnetMask == nullptr && defaultGateway == nullptr)) {
    return BadArgument;
  }
  Ipv4 ip, mask, gateway;
  // Start from the record's current values and let the given texts replace them. With only
  // defaultGateway given, the request carries the old address and mask with the new gateway. The
  // record itself changes only when the switch accepts.
  std::memcpy(ip.data(), record->IpAddress, 4);
  std::memcpy(mask.data(), record->SubnetMask, 4);
  std::memcpy(gateway.data(), record->DefaultGateway, 4);
  if ((ipAddress != nullptr && ParseDottedIp(ipAddress, ip.data()) != 0) ||
      (subnetMask != nullptr && ParseDottedIp(subnetMask, mask.data()) != 0) ||
      (defaultGateway != nullptr && ParseDottedIp(defaultGateway, gateway.data()) != 0)) {
    return BadArgument;
  }
  AddressWalk walk;
  if (StartWalk(walk) != 0) return NetworkError;
  const auto message = IpSettingsRequest(RecordMac(*record), ip, mask, gateway);
  return SettingsWalk(walk, *record, message, walk.Timings().settle, true);
}

BFLIB_API int BFAssignGroupIP(SwitchRecord* records, int count, const char* firstIp, const char* lastIp,
                              const char* subnetMask) {
  if (records == nullptr || count < 0 || firstIp == nullptr || lastIp == nullptr || subnetMask == nullptr) {
    return BadArgument;
  }
  Ipv4 first, last, mask;
  if (ParseDottedIp(firstIp, first.data()) != 0 || ParseDottedIp(lastIp, last.data()) != 0 ||
      ParseDottedIp(subnetMask, mask.data()) != 0 || last[3] < first[3]) {
    return BadArgument;
  }
  AddressWalk walk;
  if (StartWalk(walk) != 0) return NetworkError;
  // Stays 0 when the loop sends nothing, as with a count of 0 or a first record whose vendor name
  // is not accepted.
  int result = 0;
  // Both limits apply: .10 to .12 with a count of 5 uses three records, and with a count of 2 only
  // two. Since k never exceeds the difference of the last octets, the sum below stays within 255
  // and the cast loses nothing.
  for (int k = 0; k <= last[3] - first[3] && k < count; ++k) {
    SwitchRecord& record = records[k];
    if (!IsAcceptedVendorName(record.VendorName)) break;
    const Ipv4 ip = {first[0], first[1], first[2], static_cast<std::uint8_t>(first[3] + k)};
    const auto message = GroupIpSettingsRequest(RecordMac(record), ip, mask);
    // Each record overwrites the result, so the caller learns only how the last one went. A
    // failure does not stop the run.
    result = SettingsWalk(walk, record, message, walk.Timings().settleShort, false);
  }
  return result;
}

BFLIB_API int BFBackupFile(SwitchRecord* record, const char* localPath) {
  if (record == nullptr || localPath == nullptr || *localPath == '\0' || !UsableSwitchAddress(*record)) {
    return BadArgument;
  }
  {
    // Checks for a usable network before the transfer begins. The inner scope closes this walk
    // before the TFTP client opens.
    AddressWalk probe;
    if (StartWalk(probe) != 0) return NetworkError;
  }
  // Only a complete copy of the switch's file counts; the switch is told only then.
  const int transfer = Transfer(*record, localPath, nullptr);
  if (transfer != 0) return transfer;
  // A failure here is returned although the local copy is already complete. An error text from the
  // switch is passed on as DeviceError.
  return SwitchRequest(*record, kTlvBackup, kTlvBackupAck, 1, true);
}

BFLIB_API int BFRestoreFile(SwitchRecord* record, const char* localPath) {
  // ReadableFile also covers a null or empty localPath, so there is no separate test for it.
  if (record == nullptr || !UsableSwitchAddress(*record) || !ReadableFile(localPath)) return BadArgument;
  int r = Announce(*record);
  if (r != 0) return r;
  Pause();
  r = Transfer(*record, localPath, kRestoreFile);
  if (r != 0) return r;  // the switch never hears of a file it did not get whole
  return SwitchRequest(*record, kTlvRestore, kTlvRestoreAck, 5, false);
}

BFLIB_API int BFLoadDefaultFile(SwitchRecord* record) {
  if (record == nullptr || !UsableSwitchAddress(*record)) return BadArgument;
  // Request and acknowledgement share one TLV type in this exchange.
  return SwitchRequest(*record, kTlvLoadDefault, kTlvLoadDefault, 5, false);
}

BFLIB_API int BFFWUpgrade(SwitchRecord* record, const char* imagePath) {
  if (record == nullptr || imagePath == nullptr || !UsableSwitchAddress(*record)) return BadArgument;
  const int sent = SendImage(*record, imagePath, kFirmwareFile);
  if (sent != 0) return sent;  // no upgrade request or reboot after a failed transfer
  AddressWalk walk;
  if (StartWalk(walk) != 0) return NetworkError;
  // BadReply ends the upgrade here without a reboot. NetworkError does not, because silence is
  // expected from a switch at work. The reboot's own result is dropped, so 0 means that the image
  // was sent and no refusal was seen, not that the switch restarted.
  const int r = UpgradeRequest(walk, *record, kTlvFirmwareUpgrade, kTlvFirmwareAck);
  if (r == BadReply) return r;
  // A switch busy writing its flash may not acknowledge; it still gets its reboot.
  RebootAfterUpgrade(walk, *record);
  return 0;
}

BFLIB_API int BFReboot(SwitchRecord* record) {
  if (record == nullptr) return BadArgument;
  AddressWalk walk;
  if (StartWalk(walk) != 0) return NetworkError;
  return RebootWalk(walk, *record);
}

BFLIB_API int BFBLUpgrade(SwitchRecord* record, const char* imagePath) {
  if (record == nullptr || imagePath == nullptr || !UsableSwitchAddress(*record)) return BadArgument;
  const int sent = SendImage(*record, imagePath, kBootloaderFile);
  if (sent != 0) return sent;
  AddressWalk walk;
  if (StartWalk(walk) != 0) return NetworkError;
  // Stricter than the firmware path: silence stops it too, so the reboot is sent only after a
  // valid acknowledgement.
  const int r = UpgradeRequest(walk, *record, kTlvBootloaderUpgrade, kTlvBootloaderAck);
  if (r != 0) return r;
  return RebootWalk(walk, *record);
}

BFLIB_API int BFSignal(SwitchRecord* record, int flag) {
  if (record == nullptr || !UsableSwitchAddress(*record)) return BadArgument;
  AddressWalk walk;
  if (StartWalk(walk) != 0) return NetworkError;
  // No reply is read, so 0 says only that the last send succeeded, not that the LED changed.
  return SendWalk(walk, SingleRequest(flag != 0 ? kTlvLedOn : kTlvLedOff), SwitchAddress(*record));
}

BFLIB_API int BFFactoryDefault(SwitchRecord* record) {
  if (record == nullptr) return BadArgument;
  AddressWalk walk;
  if (StartWalk(walk) != 0) return NetworkError;
  // Addressed by MAC through a broadcast, so the record's IP address plays no part and need not be
  // usable. As with BFSignal, success means sent, not confirmed.
  return SendWalk(walk, FactoryDefaultRequest(RecordMac(*record)), kBroadcastAddress);
}

BFLIB_API int BFSFPTest(SwitchRecord* record, uint8_t* buffer, int bufferSize, int* length) {
  if (record == nullptr || bufferSize < 0) return BadArgument;
  // Cleared up front because a walk that fails or hears nothing never reaches the check that would
  // set it.
  if (length != nullptr) *length = 0;
  AddressWalk walk;
  if (StartWalk(walk) != 0) return NetworkError;
  // A null buffer forces the size to 0 whatever bufferSize says, so nothing is copied through it.
  // The structure lives on this stack frame, which is enough because AckWalk finishes before the
  // return.
  const AckOutput out{buffer, buffer != nullptr ? bufferSize : 0, length};
  AckExchange x;
  x.message = SfpTestRequest(RecordMac(*record));
  x.expected = kTlvSfpData;
  x.errorPasses = true;
  x.out = &out;
  return AckWalk(walk, *record, x);
}
