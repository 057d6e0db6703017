// The layer-2 firmware loader: reset the device until its application answers, write the
// image in acknowledged 1000-byte chunks, start it with a goto and watch it come back.
#include <algorithm>
#include <cstring>
#include <new>

#include "lh_library.hpp"

namespace lhlib {
namespace {

constexpr int kFirmwareResets = 3;
constexpr int kIdentityPolls = 10;
constexpr int kChunkSends = 3;

}  // namespace

bool ReadWholeFile(Host& host, const char* path, std::uint64_t limit, std::vector<std::uint8_t>& out) {
  int error = 0;
  std::unique_ptr<ReadFile> file = host.OpenRead(path, &error);
  if (!file) return false;
  std::uint64_t size = 0;
  if (!file->Size(&size) || size > limit) return false;
  try {
    out.assign(static_cast<std::size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::size_t got = 0;
  while (got < out.size()) {
    const std::int64_t n = file->Read({out.data() + got, out.size() - got});
    if (n <= 0) return false;  // failed, or the file ended before its size
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::uint8_t Library::AwaitApplication(const Mac& mac, int adapter, int queries, std::uint8_t* buffer) {
  std::uint8_t flags = 0;
  for (int q = 0; q < queries; ++q) {
    // Zeroed first: a reply too short to hold the Flags byte reads as 0.
    std::memset(buffer, 0, kMaxFrameLength);
    std::uint32_t received = 0;
    if (!QueryDeviceId(mac, adapter, buffer, kMaxFrameLength, &received)) {
      flags = 0;
      host_.WaitMs(t_.silentPauseMs);
      continue;
    }
    flags = buffer[kIdOffFlags];
    if (flags & kIdFlagApplicationRuns) break;
    if (q + 1 < queries) host_.WaitMs(t_.pollPauseMs);
  }
  return flags;
}

// The acknowledgement names no chunk. After a chunk that had to be sent again, the window of
// its last send is listened out and what comes is dropped (unless every send has been
// answered already): a late answer to an earlier send would otherwise be taken for the next
// chunk's, and a chunk the device never got would count as written.
bool Library::SendChunk(DriverHandle& h, const Mac& mac, std::span<const std::uint8_t> frame) {
  auto awaitAck = [&](std::uint64_t until) {
    while (host_.NowMs() < until) {
      if (!TakeRxFrame(h, frame_, sizeof frame_, &frameBytes_)) {
        AwaitFrame(h, until);
        continue;
      }
      if (IsBootWriteAck({frame_, frameBytes_}, mac)) return true;
    }
    return false;
  };
  int sends = 0, acks = 0;
  std::uint64_t lastSend = 0;
  while (acks == 0 && sends < kChunkSends) {
    SendPacket(h, frame);
    ++sends;
    lastSend = host_.NowMs();
    if (awaitAck(lastSend + t_.bootAckMs)) ++acks;
  }
  if (acks == 0) return false;
  while (acks < sends && awaitAck(lastSend + t_.bootAckMs)) ++acks;
  return true;
}

bool Library::SarovaneLoadFirmware(const Mac* mac, int adapter, const char* path, ProgressCallback callback) {
  if (!mac || IsBroadcastMac(*mac) || !path) return false;
  std::vector<std::uint8_t> image;
  if (!ReadWholeFile(host_, path, kMaxFirmwareImageBytes, image)) return false;
  std::unique_ptr<std::uint8_t[]> request(new (std::nothrow) std::uint8_t[kBootPacketLength]);
  std::unique_ptr<std::uint8_t[]> reply(new (std::nothrow) std::uint8_t[kMaxFrameLength]);
  if (!request || !reply) return false;

  // Locate the device; without an adapter the one it answers on is used from here on.
  std::uint32_t received = 0;
  if (adapter >= 0) {
    if (!QueryDeviceId(*mac, adapter, reply.get(), kMaxFrameLength, &received)) return false;
  } else if (!FindDevice(*mac, &adapter, reply.get(), kMaxFrameLength, &received)) {
    return false;
  }

  ReportProgress(callback, ProgressCode::ResetDevice);
  for (int reset = 0; reset < kFirmwareResets; ++reset) {
    ResetByMac(mac, adapter);
    host_.WaitMs(t_.resetSettleMs);
    if (AwaitApplication(*mac, adapter, kIdentityPolls, reply.get()) & kIdFlagApplicationRuns) break;
  }

  ReportProgress(callback, ProgressCode::Connect);
  Handle h = PrepareAdapter(adapter);
  if (!h) return false;
  PostRxRing(*h);
  ReportProgress(callback, ProgressCode::SendImage);
  const std::uint32_t base = ModelBootLoadBase(*mac);
  const bool extended = ModelHasExtendedFormat(*mac) != 0;
  const std::span<std::uint8_t> out(request.get(), kBootPacketLength);
  for (std::size_t offset = 0; offset < image.size(); offset += kBootMaxChunk) {
    const std::size_t n = std::min(kBootMaxChunk, image.size() - offset);
    const std::size_t length = BuildBootWrite(out, *mac, localMac_, base + static_cast<std::uint32_t>(offset),
                                              {image.data() + offset, n}, extended);
    if (length == 0 || !SendChunk(*h, *mac, out.first(length))) return false;
  }

  ReportProgress(callback, ProgressCode::ImageSent);
  SendPacket(*h, out.first(BuildBootGoto(out, *mac, localMac_, ModelBootEntry(*mac))));
  h.Close();
  // The device has taken the image when it runs it: an answer with the application bit set.
  host_.WaitMs(t_.resetSettleMs);
  return (AwaitApplication(*mac, adapter, kIdentityPolls, reply.get()) & kIdFlagApplicationRuns) != 0;
}

LhStatus Library::LoadFirmwareFileToDevice(const std::uint8_t* mac, const char* path, ProgressCallback callback) {
  Mac device{};
  if (mac) std::copy_n(mac, device.size(), device.begin());
  return SarovaneLoadFirmware(mac ? &device : nullptr, defaultAdapter_, path, callback) ? LH_STATUS_SUCCESS
                                                                                        : LH_STATUS_UNSUCCESSFUL;
}

}  // namespace lhlib
