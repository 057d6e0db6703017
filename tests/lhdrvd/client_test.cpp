// The client library against the transport and the driver core (fake adapter) over a real
// Unix socket: what LHLib relies on, from open to close.
#include "lhdrv_client.h"
#include "lhdrv_wire.hpp"
#include "service_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

using namespace lhdrv;
using lhdrv::test::ServiceThread;

namespace {

// Low byte first and without a terminator: the input length alone says where the name ends, 8
// bytes for eth0.
std::vector<uint8_t> Utf16(const std::u16string& s) {
  std::vector<uint8_t> b;
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  return b;
}

// The last source byte decides whose frame it is: 0x10 gives the address of eth0, 0x11 that of
// another station. Every byte after the 14-byte header is mark. total must be at least 14, or the
// copy runs past the buffer.
Bytes Frame(uint8_t srcLast, size_t total, uint8_t mark) {
  Bytes f(total, mark);
  const uint8_t hdr[14] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0, srcLast, 0x11, 0xFE};
  std::copy(hdr, hdr + 14, f.begin());
  return f;
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(LhDrvOpen(svc.path.c_str(), &h), LHDRV_STATUS_SUCCESS); }
  void TearDown() override {
    if (h != LHDRV_INVALID_HANDLE) LhDrvClose(h);
  }
  uint32_t OpenAdapter(LhDrvHandle on, const std::u16string& name) {
    const auto n = Utf16(name);
    return LhDrvDeviceIoControl(on, IOCTL_NDISIO_OPEN_ADAPTER, n.data(), static_cast<uint32_t>(n.size()), nullptr, 0,
                                nullptr);
  }
  // Index 2 is the interface that opening eth0 occupies. The frame is handed over as 14 bytes of
  // header and the rest, and a read has to deliver the two parts joined.
  void Inject(const Bytes& f) {
    svc.Run([&] {
      return svc.driver.IndicateReceive(2, std::span(f).first(14), std::span(f).subspan(14),
                                        static_cast<uint32_t>(f.size() - 14));
    });
  }

  ServiceThread svc;
  LhDrvHandle h = LHDRV_INVALID_HANDLE;
};

TEST_F(ClientTest, ControlCodesThroughTheSocket) {
  uint32_t bytes = 99;
  EXPECT_EQ(LhDrvDeviceIoControl(h, IOCTL_NDISIO_BIND_WAIT, nullptr, 0, nullptr, 0, &bytes), LHDRV_STATUS_SUCCESS);
  EXPECT_EQ(bytes, 0u);

  uint8_t req[20] = {1};
  uint8_t out[1024];
  ASSERT_EQ(LhDrvDeviceIoControl(h, IOCTL_NDISIO_GET_BINDING, req, 20, out, sizeof out, &bytes), LHDRV_STATUS_SUCCESS);
  // The reply has 20 fixed bytes and two parts of 10 bytes each. The first part begins at offset
  // 20 with the adapter name, 4 characters in 8 bytes.
  EXPECT_EQ(bytes, 20u + 10 + 10);
  EXPECT_EQ(std::vector<uint8_t>(out + 20, out + 28), Utf16(u"eth1"));
  req[0] = 2;
  EXPECT_EQ(LhDrvDeviceIoControl(h, IOCTL_NDISIO_GET_BINDING, req, 20, out, sizeof out, &bytes),
            LHDRV_STATUS_NO_MORE_ENTRIES);

  ASSERT_EQ(OpenAdapter(h, u"eth0"), LHDRV_STATUS_SUCCESS);
  uint8_t oid[14] = {0x02, 0x01, 0x01, 0x01};
  // One buffer serves as input and output. The OID stays in its first four bytes and the six bytes
  // of the MAC address follow, so 4 + 6 = 10 bytes are reported although 14 were offered.
  ASSERT_EQ(LhDrvDeviceIoControl(h, IOCTL_NDISIO_QUERY_OID, oid, 14, oid, 14, &bytes), LHDRV_STATUS_SUCCESS);
  EXPECT_EQ(bytes, 10u);
  EXPECT_EQ(std::vector<uint8_t>(oid + 4, oid + 10), (std::vector<uint8_t>{0x02, 0, 0, 0, 0, 0x10}));
  EXPECT_EQ(LhDrvDeviceIoControl(h, 0x0012C808, nullptr, 0, nullptr, 0, &bytes), LHDRV_STATUS_NOT_SUPPORTED);
}

TEST_F(ClientTest, ASecondConnectionCannotOpenTheSameAdapterUntilTheFirstCloses) {
  ASSERT_EQ(OpenAdapter(h, u"eth0"), LHDRV_STATUS_SUCCESS);
  LhDrvHandle other;
  ASSERT_EQ(LhDrvOpen(svc.path.c_str(), &other), LHDRV_STATUS_SUCCESS);
  EXPECT_EQ(OpenAdapter(other, u"eth0"), LHDRV_STATUS_DEVICE_BUSY);
  EXPECT_EQ(OpenAdapter(other, u"eth1"), LHDRV_STATUS_SUCCESS);
  LhDrvClose(h);
  // TearDown would otherwise close the handle a second time.
  h = LHDRV_INVALID_HANDLE;
  // other already holds eth1, so the new attempt on eth0 comes from a connection that has no
  // adapter yet.
  LhDrvHandle third;
  ASSERT_EQ(LhDrvOpen(svc.path.c_str(), &third), LHDRV_STATUS_SUCCESS);
  // The service learns of the close from the socket; give it the moment it needs.
  ASSERT_TRUE(svc.Eventually([&] { return !svc.driver.IsOpen(2); }));
  EXPECT_EQ(OpenAdapter(third, u"eth0"), LHDRV_STATUS_SUCCESS);
  LhDrvClose(third);
  LhDrvClose(other);
}

TEST_F(ClientTest, ReadsPendUntilFramesArriveAndArePolledWithoutWaiting) {
  ASSERT_EQ(OpenAdapter(h, u"eth0"), LHDRV_STATUS_SUCCESS);
  constexpr int kSlots = 100;
  // The slots and buffers are filled in after LhDrvRead has returned, so both vectors get their
  // full size first and must not be resized while reads are pending.
  std::vector<LhDrvOverlapped> ov(kSlots);
  std::vector<std::array<uint8_t, 1514>> buf(kSlots);
  for (int i = 0; i < kSlots; ++i) ASSERT_EQ(LhDrvRead(h, buf[i].data(), 1514, &ov[i]), LHDRV_STATUS_PENDING);
  uint32_t bytes = 7;
  EXPECT_EQ(LhDrvGetOverlappedResult(h, &ov[0], &bytes, 0), LHDRV_STATUS_PENDING);
  EXPECT_EQ(bytes, 0u);
  // A pending read may still be on its way to the service. The frames are injected once the driver
  // holds all 100 reads, so that each finds a read waiting.
  ASSERT_TRUE(svc.Eventually([&] { return svc.driver.PendingReads(2) == kSlots; }));

  for (int i = 0; i < kSlots; ++i) Inject(Frame(0x11, 60 + i, static_cast<uint8_t>(i)));
  for (int i = 0; i < kSlots; ++i) {
    uint32_t st = LHDRV_STATUS_PENDING;
    // The call does not wait, so the loop does: up to 2000 tries with a sleep of 1 ms, about two
    // seconds, before the assertion below fails.
    for (int spin = 0; spin < 2000 && st == LHDRV_STATUS_PENDING; ++spin) {
      st = LhDrvGetOverlappedResult(h, &ov[i], &bytes, 0);
      if (st == LHDRV_STATUS_PENDING) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(st, LHDRV_STATUS_SUCCESS) << i;
    // Reads complete in the order they were posted. Frame i is 60 + i bytes long and filled with
    // i, so a frame in the wrong slot shows in both length and content.
    EXPECT_EQ(bytes, 60u + i);
    EXPECT_EQ(buf[i][13], 0xFE);
    EXPECT_EQ(buf[i][14], i);
  }
}

TEST_F(ClientTest, WriteReachesTheAdapterAndBadFramesAreRefused) {
  ASSERT_EQ(OpenAdapter(h, u"eth0"), LHDRV_STATUS_SUCCESS);
  const Bytes f = Frame(0x10, 60, 0x42);
  LhDrvOverlapped ov{};
  uint32_t st = LhDrvWrite(h, f.data(), 60, &ov);
  ASSERT_TRUE(st == LHDRV_STATUS_PENDING || st == LHDRV_STATUS_SUCCESS);
  uint32_t bytes = 0;
  EXPECT_EQ(LhDrvGetOverlappedResult(h, &ov, &bytes, 1), LHDRV_STATUS_SUCCESS);
  EXPECT_EQ(bytes, 60u);
  EXPECT_EQ(svc.Run([&] { return svc.port.sent.back().second; }), f);

  const Bytes foreign = Frame(0x11, 60, 0);
  // The refusal is read from the finished request, not from the return value of LhDrvWrite. This
  // frame carries a source address other than the adapter's; the next one, at 13 bytes, is shorter
  // than an Ethernet header. ov can be reused because each wait ends the request before it.
  LhDrvWrite(h, foreign.data(), 60, &ov);
  EXPECT_EQ(LhDrvGetOverlappedResult(h, &ov, &bytes, 1), LHDRV_STATUS_INVALID_PARAMETER);
  LhDrvWrite(h, f.data(), 13, &ov);
  EXPECT_EQ(LhDrvGetOverlappedResult(h, &ov, &bytes, 1), LHDRV_STATUS_BUFFER_TOO_SMALL);
}

TEST_F(ClientTest, CancelAndAwaitLeavesNoReadInFlight) {
  ASSERT_EQ(OpenAdapter(h, u"eth0"), LHDRV_STATUS_SUCCESS);
  LhDrvOverlapped ov[5];
  uint8_t buf[5][1514];
  for (int i = 0; i < 5; ++i) ASSERT_EQ(LhDrvRead(h, buf[i], 1514, &ov[i]), LHDRV_STATUS_PENDING);
  EXPECT_EQ(LhDrvCancelIo(h, &ov[2]), LHDRV_STATUS_SUCCESS);
  uint32_t bytes;
  EXPECT_EQ(LhDrvGetOverlappedResult(h, &ov[2], &bytes, 1), LHDRV_STATUS_CANCELLED);
  // The request has already ended, so there is nothing left to cancel, and the other four reads
  // are untouched.
  EXPECT_EQ(LhDrvCancelIo(h, &ov[2]), LHDRV_STATUS_NOT_FOUND);
  EXPECT_EQ(LhDrvGetOverlappedResult(h, &ov[0], &bytes, 0), LHDRV_STATUS_PENDING);

  EXPECT_EQ(LhDrvCancelIoWait(h), LHDRV_STATUS_SUCCESS);
  // LhDrvCancelIoWait returns when the remaining reads have ended, so Status can be read directly,
  // and the driver's count below is checked without waiting for it.
  for (int i : {0, 1, 3, 4}) EXPECT_EQ(ov[i].Status, LHDRV_STATUS_CANCELLED) << i;
  EXPECT_EQ(svc.Run([&] { return svc.driver.PendingReads(2); }), 0u);
  // The slots can be posted again and still work.
  ASSERT_EQ(LhDrvRead(h, buf[0], 1514, &ov[0]), LHDRV_STATUS_PENDING);
  Inject(Frame(0x11, 64, 1));
  EXPECT_EQ(LhDrvGetOverlappedResult(h, &ov[0], &bytes, 1), LHDRV_STATUS_SUCCESS);
  EXPECT_EQ(bytes, 64u);
}

TEST_F(ClientTest, CloseCancelsTheReadsInTheServiceAndReleasesTheAdapter) {
  ASSERT_EQ(OpenAdapter(h, u"eth0"), LHDRV_STATUS_SUCCESS);
  LhDrvOverlapped ov[3];
  uint8_t buf[3][1514];
  for (int i = 0; i < 3; ++i) ASSERT_EQ(LhDrvRead(h, buf[i], 1514, &ov[i]), LHDRV_STATUS_PENDING);
  ASSERT_TRUE(svc.Eventually([&] { return svc.driver.PendingReads(2) == 3; }));
  EXPECT_EQ(LhDrvClose(h), LHDRV_STATUS_SUCCESS);
  // For the client the reads end before LhDrvClose returns, so the buffers are free again at this
  // point. The service notices the closed socket later, which is why its side is polled.
  for (auto& o : ov) EXPECT_EQ(o.Status, LHDRV_STATUS_CANCELLED);
  EXPECT_TRUE(svc.Eventually([&] { return svc.driver.PendingReads(2) == 0 && !svc.driver.IsOpen(2); }));
  uint32_t bytes;
  EXPECT_EQ(LhDrvGetOverlappedResult(h, &ov[0], &bytes, 0), LHDRV_STATUS_CANCELLED);
  EXPECT_EQ(LhDrvRead(h, buf[0], 1514, &ov[0]), LHDRV_STATUS_INVALID_HANDLE);
  EXPECT_EQ(LhDrvClose(h), LHDRV_STATUS_INVALID_HANDLE);
  h = LHDRV_INVALID_HANDLE;
}

TEST_F(ClientTest, PendingRequestsEndWhenTheServiceGoes) {
  ASSERT_EQ(OpenAdapter(h, u"eth0"), LHDRV_STATUS_SUCCESS);
  LhDrvOverlapped ov;
  uint8_t buf[1514];
  ASSERT_EQ(LhDrvRead(h, buf, sizeof buf, &ov), LHDRV_STATUS_PENDING);
  svc.Stop();
  uint32_t bytes;
  // The wait has to end although no reply can come any more. A read that was in flight counts as
  // cancelled, while a request made afterwards is told that the connection is gone; the handle
  // itself stays valid until it is closed.
  EXPECT_EQ(LhDrvGetOverlappedResult(h, &ov, &bytes, 1), LHDRV_STATUS_CANCELLED);
  EXPECT_EQ(LhDrvRead(h, buf, sizeof buf, &ov), LHDRV_STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(LhDrvDeviceIoControl(h, IOCTL_NDISIO_BIND_WAIT, nullptr, 0, nullptr, 0, nullptr),
            LHDRV_STATUS_DEVICE_NOT_CONNECTED);
  LhDrvHandle again;
  EXPECT_EQ(LhDrvOpen(svc.path.c_str(), &again), LHDRV_STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(again, LHDRV_INVALID_HANDLE);
}

TEST_F(ClientTest, APeerThePolicyRefusesGetsAccessDenied) {
  // The policy changes after SetUp has connected h, so that connection stays and is the one
  // counted below. other starts at 123 to show that a failed open overwrites it.
  svc.policy.refuseAll = true;
  LhDrvHandle other = 123;
  EXPECT_EQ(LhDrvOpen(svc.path.c_str(), &other), LHDRV_STATUS_ACCESS_DENIED);
  EXPECT_EQ(other, LHDRV_INVALID_HANDLE);
  EXPECT_EQ(svc.Run([&] { return svc.transport.Connections(); }), 1u);
}

TEST_F(ClientTest, RequestsBeyondTheLimitsAreRefused) {
  ASSERT_EQ(OpenAdapter(h, u"eth0"), LHDRV_STATUS_SUCCESS);
  LhDrvOverlapped ov;
  std::vector<uint8_t> big(wire::kMaxData + 1);
  EXPECT_EQ(LhDrvRead(h, big.data(), static_cast<uint32_t>(big.size()), &ov), LHDRV_STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(LhDrvWrite(h, big.data(), static_cast<uint32_t>(big.size()), &ov), LHDRV_STATUS_INSUFFICIENT_RESOURCES);
  // A length of 0 passes the client's own checks, so the call is pending and the service's refusal
  // comes with the result. The sizes above the limit and the null pointers are refused by the call
  // itself.
  EXPECT_EQ(LhDrvRead(h, big.data(), 0, &ov), LHDRV_STATUS_PENDING);
  uint32_t bytes;
  EXPECT_EQ(LhDrvGetOverlappedResult(h, &ov, &bytes, 1), LHDRV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(LhDrvRead(h, nullptr, 10, &ov), LHDRV_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(LhDrvRead(h, big.data(), 10, nullptr), LHDRV_STATUS_INVALID_PARAMETER);
}

TEST(ClientRawSocket, MalformedRequestsEndTheConnection) {
  ServiceThread svc;
  const std::vector<std::vector<uint8_t>> bad = {
      {1, 2, 3},                                               // shorter than a header
      wire::EncodeRequest(static_cast<wire::Op>(9), 1, 0, 0),  // unknown kind
      wire::EncodeRequest(wire::Op::kRead, 0, 0, 10),          // tag 0 is the hello's
  };
  for (const auto& m : bad) {
    // SOCK_SEQPACKET keeps message boundaries, so the three bytes arrive as one short message and
    // are not taken for the start of a longer one.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, svc.path.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    uint8_t rx[64];
    // The hello has to be read first, or the last recv would return it instead of the end of the
    // connection.
    ASSERT_EQ(recv(fd, rx, sizeof rx, 0), 16);  // hello
    ASSERT_EQ(send(fd, m.data(), m.size(), 0), static_cast<ssize_t>(m.size()));
    // If the service kept the connection open, recv would fail with -1 after two seconds and the
    // test would not hang; 0 means that the peer has closed.
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(recv(fd, rx, sizeof rx, 0), 0) << m.size();
    close(fd);
  }
  EXPECT_EQ(svc.Run([&] { return svc.transport.Connections(); }), 0u);
}

TEST(ClientOpen, NoServiceMeansNameNotFound) {
  LhDrvHandle h;
  EXPECT_EQ(LhDrvOpen("/nonexistent-lhdrv/lhdrv.sock", &h), LHDRV_STATUS_OBJECT_NAME_NOT_FOUND);
  // 200 characters do not fit in sun_path, which has 108 bytes on Linux, so no service can be
  // found under such a name.
  EXPECT_EQ(LhDrvOpen(std::string(200, 'x').c_str(), &h), LHDRV_STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(LhDrvOpen(nullptr, nullptr), LHDRV_STATUS_INVALID_PARAMETER);
}

}  // namespace
