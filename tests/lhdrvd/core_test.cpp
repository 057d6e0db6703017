// The driver core against a fake adapter and a virtual clock: every status the control
// codes, reads and writes give, the receive queue and cancellation.
#include "driver_core.hpp"
#include "fake_adapter.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace lhdrv;
using lhdrv::test::FakePort;
using lhdrv::test::VirtualClock;

namespace {

// Tests below bind further adapters under keys 7, 9 and 10, so a new fixture adapter needs a key
// outside those.
constexpr AdapterKey kEth0 = 2;
constexpr AdapterKey kEth1 = 3;
// The two addresses differ in their last byte alone (0x10 and 0x11), so a source check that
// compares fewer than six bytes would wrongly accept one for the other.
const std::array<uint8_t, 6> kMac0{0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
const std::array<uint8_t, 6> kMac1{0x02, 0x00, 0x00, 0x00, 0x00, 0x11};

// Low byte first and without a terminator: u"eth0" gives the 8 bytes 65 00 74 00 68 00 30 00.
// Tests that need a terminator append Bytes{0, 0} themselves.
Bytes Utf16(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  return b;
}

// Little-endian, the order the control buffers use: U32(30) is 1E 00 00 00.
Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Takes the first buffer by value, so the caller's copy stays as it was and calls can be nested to
// build a record field by field.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A frame from src with the given ethertype; its payload bytes all hold `mark`.
Bytes Frame(const std::array<uint8_t, 6>& src, uint16_t type, size_t total, uint8_t mark) {
  // total must be at least 14, because the header bytes 0 to 13 are written without a check. A
  // shorter frame is made by cutting a valid one with Head.
  Bytes f(total, mark);
  for (int i = 0; i < 6; ++i) f[i] = 0xFF;
  std::copy(src.begin(), src.end(), f.begin() + 6);
  // The ethertype goes high byte first, unlike the fields built by U32: 0x11FE becomes 0x11 at
  // offset 12 and 0xFE at offset 13.
  f[12] = static_cast<uint8_t>(type >> 8);
  f[13] = static_cast<uint8_t>(type);
  return f;
}

// Keeps the first n bytes. An n above the current size would pad with zeros instead.
Bytes Head(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// Starts each test with two bound adapters, the bindings reported complete and one handle that has
// nothing open. Requests are matched to their completions by tag: the driver's callback appends to
// done, and Take pulls out the one wanted, whether it arrived during the call or later.
class CoreTest : public ::testing::Test {
 protected:
  CoreTest() {
    AddAdapter(kEth0, u"eth0", u"Port A", kMac0);
    AddAdapter(kEth1, u"eth1", u"eth1", kMac1);
    // From here on a bind wait ends at once, which is why the tests of that wait build a Driver of
    // their own.
    drv.BindsComplete();
    h = drv.Create();
  }

  void AddAdapter(AdapterKey key, const std::u16string& name, const std::u16string& desc,
                  const std::array<uint8_t, 6>& mac) {
    // operator[] creates the fake adapter, so its address is in place before the driver binds to
    // it.
    port.adapters[key].mac = mac;
    drv.BindAdapter(key, name, desc);
  }

  // Issues a request and returns its completion, if it completed.
  std::optional<Completion> Control(HandleId on, uint32_t code, const Bytes& in, uint32_t outLen) {
    // Tags count up from 1. Zero stays unused because Cancel takes it to mean every read of the
    // handle.
    const uint32_t tag = ++tag_;
    drv.DeviceControl(on, tag, code, in, outLen);
    // Empty when the request pends. The tag is lost to the caller then, so tests that expect a
    // later completion draw a tag from tag_ and call DeviceControl directly.
    return Take(tag);
  }
  std::optional<Completion> Open(HandleId on, const std::u16string& name) {
    return Control(on, IOCTL_NDISIO_OPEN_ADAPTER, Utf16(name), 0);
  }
  // Returns the tag and not the completion, since a read may wait for a frame. Take(Read(...))
  // covers the case where it should finish at once.
  uint32_t Read(HandleId on, uint32_t length) {
    const uint32_t tag = ++tag_;
    drv.Read(on, tag, length);
    return tag;
  }
  // user marks a frame handed in by a client, whose source address must be the adapter's; false
  // stands for a frame the driver builds itself.
  uint32_t Write(HandleId on, const Bytes& frame, bool user = true) {
    const uint32_t tag = ++tag_;
    drv.Write(on, tag, frame, user);
    return tag;
  }
  // Removes what it returns, so a second Take of the same tag is empty unless the driver completed
  // the request again.
  std::optional<Completion> Take(uint32_t tag) {
    for (auto it = done.begin(); it != done.end(); ++it) {
      if (it->tag == tag) {
        // The completion is moved out before the erase, which invalidates the iterator; the loop
        // must not go on after it.
        Completion c = std::move(*it);
        done.erase(it);
        return c;
      }
    }
    return std::nullopt;
  }
  // A missing completion reads as pending, which lets tests compare statuses without first
  // checking that there is one.
  NtStatus StatusOf(const std::optional<Completion>& c) { return c ? c->status : LHDRV_STATUS_PENDING; }
  void Advance(int ms) {
    // Moving the clock fires nothing by itself; the driver looks at its deadlines when RunTimers
    // is called.
    clock.now += Millis(ms);
    drv.RunTimers();
  }
  void Receive(AdapterKey key, const Bytes& frame) {
    // The look-ahead holds the whole payload, so no data transfer is needed: a 60-byte frame is
    // passed as 14 header bytes, 46 look-ahead bytes and a packet size of 46. The frame must have
    // at least 14 bytes.
    drv.IndicateReceive(key, std::span(frame).first(14), std::span(frame).subspan(14),
                        static_cast<uint32_t>(frame.size() - 14));
  }

  // Declaration order matters here: the driver works on port and clock and its callback writes to
  // done, so all three must be constructed before it and destroyed after it.
  FakePort port;
  VirtualClock clock;
  std::vector<Completion> done;
  Driver drv{port, clock, [this](Completion&& c) { done.push_back(std::move(c)); }};
  HandleId h = 0;
  uint32_t tag_ = 0;
};

// The first six rows pass through unchanged, the next five have a translation of their own, and
// the last four, including the arbitrary 0x12345678, end in the general failure 0xC0000001. The
// table uses raw numbers, so a changed constant in a header also shows up here.
TEST(NdisStatusMap, EveryNdisResultBecomesTheDocumentedSystemStatus) {
  const std::pair<uint32_t, uint32_t> table[] = {
      {0x00000000, 0x00000000}, {0x00000103, 0x00000103}, {0x80000005, 0x80000005}, {0xC0000001, 0xC0000001},
      {0xC000009A, 0xC000009A}, {0xC00000BB, 0xC00000BB}, {0xC0010006, 0x8000001A}, {0xC0010014, 0xC0000206},
      {0xC0010015, 0xC000000D}, {0xC0010016, 0xC0000023}, {0xC0010011, 0xC00000A3}, {0xC0010017, 0xC0000001},
      {0xC001000C, 0xC0000001}, {0x00010003, 0xC0000001}, {0x12345678, 0xC0000001},
  };
  for (const auto& [in, out] : table) EXPECT_EQ(MapNdisStatus(in), out) << std::hex << in;
}

TEST_F(CoreTest, ControlCodesOutsideTheTableAreNotSupported) {
  // The 20-byte input and 64-byte output leave room enough that a refusal comes from the code
  // itself and not from a length check.
  for (uint32_t code : {0x0012C808u, 0x0012C81Cu, 0x0012C7FCu, 0u, 0x0012C801u})
    EXPECT_EQ(StatusOf(Control(h, code, Bytes(20), 64)), LHDRV_STATUS_NOT_SUPPORTED) << std::hex << code;
}

TEST_F(CoreTest, OpenAdapterSetsTheFilterAndHoldsOneAdapterPerHandle) {
  EXPECT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_SUCCESS);
  EXPECT_EQ(port.adapters[kEth0].filter, 0x0Bu);
  EXPECT_TRUE(drv.IsOpen(kEth0));
  // A handle that already holds an adapter is busy for any open, whether it asks for the same
  // adapter or for the free eth1, and the refused open must leave eth1 unclaimed.
  EXPECT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_DEVICE_BUSY);
  EXPECT_EQ(StatusOf(Open(h, u"eth1")), LHDRV_STATUS_DEVICE_BUSY);
  EXPECT_FALSE(drv.IsOpen(kEth1));

  const HandleId other = drv.Create();
  // Here the handle is free but the adapter is not, the second ground for the same status.
  EXPECT_EQ(StatusOf(Open(other, u"eth0")), LHDRV_STATUS_DEVICE_BUSY);
  drv.Close(h);
  // Closing clears the packet filter as well as the claim, and the handle refused a moment ago can
  // then open the adapter.
  EXPECT_EQ(port.adapters[kEth0].filter, 0u);
  EXPECT_EQ(StatusOf(Open(other, u"eth0")), LHDRV_STATUS_SUCCESS);
}

TEST_F(CoreTest, OpenAdapterMatchesTheNameByExactBytes) {
  const std::pair<Bytes, uint32_t> cases[] = {
      {Utf16(u"eth9"), LHDRV_STATUS_OBJECT_NAME_NOT_FOUND},
      {Cat(Utf16(u"eth0"), Bytes{0, 0}), LHDRV_STATUS_OBJECT_NAME_NOT_FOUND},  // trailing zero code unit
      {Utf16(u"eth"), LHDRV_STATUS_OBJECT_NAME_NOT_FOUND},
      {Utf16(u"ETH0"), LHDRV_STATUS_OBJECT_NAME_NOT_FOUND},
      {Bytes{'e', 't', 'h', '0'}, LHDRV_STATUS_OBJECT_NAME_NOT_FOUND},  // 8-bit name
      {Bytes{}, LHDRV_STATUS_OBJECT_NAME_NOT_FOUND},
      {Utf16(u"eth0"), LHDRV_STATUS_SUCCESS},
  };
  // All cases share one handle, so the one that succeeds has to come last: once it holds eth0,
  // later opens would give DEVICE_BUSY. It also shows that the failed lookups left the handle
  // free.
  for (const auto& [name, status] : cases)
    EXPECT_EQ(StatusOf(Control(h, IOCTL_NDISIO_OPEN_ADAPTER, name, 0)), status) << name.size();
}

TEST_F(CoreTest, OpenAdapterUndoesTheOpenWhenTheFilterCannotBeSet) {
  // The open has already claimed the adapter when the filter is set, so a failure there has to
  // release the claim again. The client receives the adapter's NDIS result in its mapped form.
  port.adapters[kEth0].filterStatus = ndis::kInvalidLength;
  EXPECT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_INVALID_BUFFER_SIZE);
  EXPECT_FALSE(drv.IsOpen(kEth0));
  port.adapters[kEth0].filterStatus = ndis::kSuccess;
  // A different handle opens the same adapter, which it could not do if the failed open had kept
  // its claim.
  EXPECT_EQ(StatusOf(Open(drv.Create(), u"eth0")), LHDRV_STATUS_SUCCESS);
  // The handle that failed holds nothing and may open another adapter.
  EXPECT_EQ(StatusOf(Open(h, u"eth1")), LHDRV_STATUS_SUCCESS);
}

TEST_F(CoreTest, OpenAdapterWaitsUpTo4500msForPower) {
  // Both 4 here and 3 further down count as low power; only kPowerD0 ends the wait early.
  drv.SetPower(kEth0, 4);
  const uint32_t first = ++tag_;
  drv.DeviceControl(h, first, IOCTL_NDISIO_OPEN_ADAPTER, Utf16(u"eth0"), 0);
  // One millisecond short of the limit: 4499 leaves the request pending, and the further 1 makes
  // 4500.
  Advance(4499);
  EXPECT_FALSE(Take(first));
  // The claim is taken before the wait begins, so two handles cannot both be waiting to open one
  // adapter.
  EXPECT_EQ(StatusOf(Open(drv.Create(), u"eth0")), LHDRV_STATUS_DEVICE_BUSY);  // claimed meanwhile
  Advance(1);
  EXPECT_EQ(StatusOf(Take(first)), LHDRV_STATUS_SUCCESS);  // the request goes ahead after the wait

  // Powering up ends the wait at once.
  drv.SetPower(kEth1, 3);
  // A new handle is needed because h holds eth0 by now.
  const HandleId h2 = drv.Create();
  const uint32_t second = ++tag_;
  drv.DeviceControl(h2, second, IOCTL_NDISIO_OPEN_ADAPTER, Utf16(u"eth1"), 0);
  Advance(100);
  EXPECT_FALSE(Take(second));
  // SetPower completes the waiting open itself, with no timer run in between.
  drv.SetPower(kEth1, kPowerD0);
  EXPECT_EQ(StatusOf(Take(second)), LHDRV_STATUS_SUCCESS);
  // The delayed open goes through the same steps as a direct one, the filter included.
  EXPECT_EQ(port.adapters[kEth1].filter, 0x0Bu);
}

TEST_F(CoreTest, OpenAdapterWaitingForPowerFailsWhenTheAdapterGoes) {
  drv.SetPower(kEth0, 4);
  const uint32_t t = ++tag_;
  drv.DeviceControl(h, t, IOCTL_NDISIO_OPEN_ADAPTER, Utf16(u"eth0"), 0);
  drv.UnbindAdapter(kEth0);
  // Not CANCELLED, which reads and status waits get on an unbind: the open had not finished, so
  // the client is told that the adapter is not ready.
  EXPECT_EQ(StatusOf(Take(t)), LHDRV_STATUS_DEVICE_NOT_READY);
  // The failed open gave up its hold on the handle too.
  EXPECT_EQ(StatusOf(Open(h, u"eth1")), LHDRV_STATUS_SUCCESS);
}

TEST_F(CoreTest, QueryOidStatuses) {
  EXPECT_EQ(StatusOf(Control(h, IOCTL_NDISIO_QUERY_OID, U32(OID_802_3_CURRENT_ADDRESS), 14)),
            LHDRV_STATUS_DEVICE_NOT_CONNECTED);
  ASSERT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_SUCCESS);
  struct Case {
    uint32_t oid;
    uint32_t outLen;
    uint32_t status;
    uint32_t bytes;
  };
  // These entries make the fake answer the given OID with an error, to show that the mapped NDIS
  // status reaches the client.
  port.adapters[kEth0].queryStatus[0x00020101] = ndis::kAdapterNotFound;
  port.adapters[kEth0].queryStatus[0x00020102] = ndis::kInvalidData;
  // The output is the 4-byte OID followed by the value. For the address, outLen 14 leaves 10 bytes
  // of room and 4 + 6 = 10 are returned; with outLen 100 it is still 10, because information
  // counts what was written. The frame size is a 4-byte value, so 4 + 4 = 8 just fits.
  const Case cases[] = {
      {OID_802_3_CURRENT_ADDRESS, 7, LHDRV_STATUS_BUFFER_TOO_SMALL, 0},
      {OID_802_3_CURRENT_ADDRESS, 8, LHDRV_STATUS_BUFFER_TOO_SMALL, 0},  // room 4 < 6: mapped from NDIS
      {OID_802_3_CURRENT_ADDRESS, 14, LHDRV_STATUS_SUCCESS, 10},
      {OID_802_3_CURRENT_ADDRESS, 100, LHDRV_STATUS_SUCCESS, 10},
      {OID_GEN_MAXIMUM_FRAME_SIZE, 8, LHDRV_STATUS_SUCCESS, 8},
      {0x00FFFFFF, 64, LHDRV_STATUS_NOT_SUPPORTED, 0},
      {0x00020101, 64, LHDRV_STATUS_NO_MORE_ENTRIES, 0},
      {0x00020102, 64, LHDRV_STATUS_INVALID_PARAMETER, 0},
  };
  for (const auto& c : cases) {
    auto r = Control(h, IOCTL_NDISIO_QUERY_OID, U32(c.oid), c.outLen);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << std::hex << c.oid << " " << std::dec << c.outLen;
    EXPECT_EQ(r->information, c.bytes);
  }
  auto mac = Control(h, IOCTL_NDISIO_QUERY_OID, U32(OID_802_3_CURRENT_ADDRESS), 14);
  // The OID is echoed in front of the six address bytes.
  EXPECT_EQ(mac->data, Cat(U32(OID_802_3_CURRENT_ADDRESS), Bytes(kMac0.begin(), kMac0.end())));

  // The handle still refers to the binding that went, so the status differs from the
  // DEVICE_NOT_CONNECTED of a handle that has not opened anything.
  drv.UnbindAdapter(kEth0);
  EXPECT_EQ(StatusOf(Control(h, IOCTL_NDISIO_QUERY_OID, U32(OID_802_3_CURRENT_ADDRESS), 14)),
            LHDRV_STATUS_UNSUCCESSFUL);
}

TEST_F(CoreTest, GetBindingRecordLayout) {
  // The input is a whole 20-byte record of which the first field, the index, selects the binding.
  // No adapter has to be open on the handle.
  auto r = Control(h, IOCTL_NDISIO_GET_BINDING, Bytes(20, 0), 1024);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, LHDRV_STATUS_SUCCESS);
  // name "eth0": 10 bytes with its terminator; description "Port A": 14 bytes.
  const Bytes expected =
      Cat(Cat(Cat(Cat(Cat(Cat(U32(0), U32(20)), U32(10)), U32(30)), U32(14)), Cat(Utf16(u"eth0"), Bytes{0, 0})),
          Cat(Utf16(u"Port A"), Bytes{0, 0}));
  EXPECT_EQ(r->information, 44u);
  EXPECT_EQ(r->data, expected);

  // Index 1 is the adapter bound second. Its name is again at offset 20, and the 8 bytes compared
  // leave out the terminator.
  auto second = Control(h, IOCTL_NDISIO_GET_BINDING, Cat(U32(1), Bytes(16, 0)), 1024);
  ASSERT_EQ(StatusOf(second), LHDRV_STATUS_SUCCESS);
  EXPECT_EQ(Bytes(second->data.begin(), second->data.begin() + 4), U32(1));
  EXPECT_EQ(Bytes(second->data.begin() + 20, second->data.begin() + 28), Utf16(u"eth1"));
}

TEST_F(CoreTest, GetBindingStatuses) {
  struct Case {
    uint32_t index;
    size_t inLen;
    uint32_t outLen;
    uint32_t status;
  };
  // The sizes step around each limit: an input one byte below the 20-byte record, an output below
  // the fixed part, one that holds the fixed part but not the strings, and one a byte short of the
  // full 44. The largest index guards against a range check that wraps.
  const Case cases[] = {
      {0, 19, 1024, LHDRV_STATUS_INSUFFICIENT_RESOURCES},
      {0, 20, 19, LHDRV_STATUS_BUFFER_OVERFLOW},
      {0, 20, 24, LHDRV_STATUS_BUFFER_OVERFLOW},
      {0, 20, 43, LHDRV_STATUS_BUFFER_OVERFLOW},  // one byte short of the record
      {0, 20, 44, LHDRV_STATUS_SUCCESS},
      {2, 20, 1024, LHDRV_STATUS_NO_MORE_ENTRIES},  // index = number of Active bindings
      {0xFFFFFFFF, 20, 1024, LHDRV_STATUS_NO_MORE_ENTRIES},
  };
  for (const auto& c : cases) {
    Bytes in(c.inLen, 0);
    // The temporary from U32 lives until the end of the statement, so its iterator stays valid
    // during the copy.
    if (c.inLen >= 4) std::copy_n(U32(c.index).begin(), 4, in.begin());
    auto r = Control(h, IOCTL_NDISIO_GET_BINDING, in, c.outLen);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.index << " " << c.inLen << " " << c.outLen;
    if (c.status != LHDRV_STATUS_SUCCESS) {
      // A failed query returns no partial record and does not report the size it would need.
      EXPECT_EQ(r->information, 0u);
    }
  }
}

TEST_F(CoreTest, GetBindingCountsOnlyActiveBindings) {
  // An adapter that fails to open leaves no binding behind, so it takes up no index.
  port.adapters[7].openStatus = ndis::kFailure;
  EXPECT_EQ(drv.BindAdapter(7, u"eth7", u"eth7"), ndis::kFailure);
  EXPECT_FALSE(drv.StateOf(7));
  // eth0 closes but waits for a write in flight: still listed as a binding, not counted.
  ASSERT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_SUCCESS);
  // The write stays in flight, which keeps the unbind from finishing and holds eth0 in the closing
  // state.
  port.sendStatus = ndis::kPending;
  Write(h, Frame(kMac0, 0x11FE, 60, 1));
  drv.UnbindAdapter(kEth0);
  EXPECT_EQ(drv.StateOf(kEth0), BindingState::kClosing);
  auto r = Control(h, IOCTL_NDISIO_GET_BINDING, Bytes(20, 0), 1024);
  ASSERT_EQ(StatusOf(r), LHDRV_STATUS_SUCCESS);
  // Indexes are counted over the active bindings, so eth1 moves from index 1 to 0 and index 1 is
  // past the end. A client that lists bindings during an unbind can therefore miss one.
  EXPECT_EQ(Bytes(r->data.begin() + 20, r->data.begin() + 28), Utf16(u"eth1"));
  EXPECT_EQ(StatusOf(Control(h, IOCTL_NDISIO_GET_BINDING, Cat(U32(1), Bytes(16)), 1024)), LHDRV_STATUS_NO_MORE_ENTRIES);
}

TEST_F(CoreTest, BindWaitReturnsTimeoutAfter5000msWhenBindingsNeverComplete) {
  // A separate driver is needed because the fixture's has already been told that its bindings are
  // complete.
  FakePort p;
  VirtualClock c;
  std::vector<Completion> got;
  Driver d(p, c, [&got](Completion&& x) { got.push_back(std::move(x)); });
  const HandleId hh = d.Create();
  d.DeviceControl(hh, 1, IOCTL_NDISIO_BIND_WAIT, {}, 0);
  c.now += Millis(4999);
  d.RunTimers();
  EXPECT_TRUE(got.empty());
  // The deadline is 5000 ms after the request, and 4999 have passed, so it lies 1 ms ahead.
  EXPECT_EQ(d.NextDeadline(), c.now + Millis(1));
  c.now += Millis(1);
  d.RunTimers();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, LHDRV_STATUS_TIMEOUT);
  // The timeout is a success-class status, so a client that tests just for failure takes it for a
  // finished wait; it has to compare the status itself.
  EXPECT_TRUE(LHDRV_NT_SUCCESS(got[0].status));

  // A wait that is under way ends as soon as the bindings are complete; later ones at once.
  d.DeviceControl(hh, 2, IOCTL_NDISIO_BIND_WAIT, {}, 0);
  c.now += Millis(1200);
  d.RunTimers();
  // BindsComplete ends the wait directly, 1200 ms into it, without another timer run.
  d.BindsComplete();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].status, LHDRV_STATUS_SUCCESS);
  d.DeviceControl(hh, 3, IOCTL_NDISIO_BIND_WAIT, {}, 0);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].status, LHDRV_STATUS_SUCCESS);
  // Waits that have finished leave no deadline behind to wake the driver for nothing.
  EXPECT_FALSE(d.NextDeadline());
}

TEST_F(CoreTest, BindWaitOfAClosedHandleNeverCompletes) {
  FakePort p;
  VirtualClock c;
  std::vector<Completion> got;
  Driver d(p, c, [&got](Completion&& x) { got.push_back(std::move(x)); });
  const HandleId hh = d.Create();
  d.DeviceControl(hh, 1, IOCTL_NDISIO_BIND_WAIT, {}, 0);
  // Close drops a bind wait silently, whereas pending reads and status waits complete with
  // CANCELLED. The 6000 ms go past the 5000 ms limit, so a timer left behind would show.
  d.Close(hh);
  c.now += Millis(6000);
  d.RunTimers();
  EXPECT_TRUE(got.empty());
}

TEST_F(CoreTest, SetOidStatuses) {
  EXPECT_EQ(StatusOf(Control(h, IOCTL_NDISIO_SET_OID, Cat(U32(OID_GEN_CURRENT_PACKET_FILTER), U32(1)), 0)),
            LHDRV_STATUS_DEVICE_NOT_CONNECTED);
  ASSERT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_SUCCESS);
  // Seven bytes: the 4-byte OID and three bytes of value, one short of the smallest input
  // accepted.
  EXPECT_EQ(StatusOf(Control(h, IOCTL_NDISIO_SET_OID, Bytes{0x0E, 0x01, 0x01, 0x00, 1, 0, 0}, 0)),
            LHDRV_STATUS_BUFFER_TOO_SMALL);
  auto ok = Control(h, IOCTL_NDISIO_SET_OID, Cat(U32(OID_GEN_CURRENT_PACKET_FILTER), U32(0x09)), 0);
  EXPECT_EQ(StatusOf(ok), LHDRV_STATUS_SUCCESS);
  EXPECT_EQ(ok->information, 0u);
  EXPECT_EQ(port.adapters[kEth0].filter, 0x09u);
  // The adapter is given the value without the OID in front of it, and a filter set this way
  // replaces the one from the open.
  EXPECT_EQ(port.adapters[kEth0].sets.back(), (std::pair<uint32_t, Bytes>{OID_GEN_CURRENT_PACKET_FILTER, U32(9)}));
  port.adapters[kEth0].setStatus[0x01010103] = ndis::kInvalidLength;
  // A 5-byte value passes the driver's own length check; the refusal comes from the adapter and is
  // mapped.
  EXPECT_EQ(StatusOf(Control(h, IOCTL_NDISIO_SET_OID, Cat(U32(0x01010103), Bytes{1, 2, 3, 4, 5}), 0)),
            LHDRV_STATUS_INVALID_BUFFER_SIZE);
  drv.UnbindAdapter(kEth0);
  EXPECT_EQ(StatusOf(Control(h, IOCTL_NDISIO_SET_OID, Cat(U32(OID_GEN_CURRENT_PACKET_FILTER), U32(1)), 0)),
            LHDRV_STATUS_UNSUCCESSFUL);
}

TEST_F(CoreTest, WaitStatusCompletesWithTheNextIndication) {
  EXPECT_EQ(StatusOf(Control(h, IOCTL_NDISIO_WAIT_STATUS, {}, 64)), LHDRV_STATUS_DEVICE_NOT_CONNECTED);
  ASSERT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_SUCCESS);
  const uint32_t t = ++tag_;
  drv.DeviceControl(h, t, IOCTL_NDISIO_WAIT_STATUS, {}, 64);
  EXPECT_FALSE(Take(t));
  // A handle can have one status wait at a time, and the refused second one leaves the first
  // pending.
  EXPECT_EQ(StatusOf(Control(h, IOCTL_NDISIO_WAIT_STATUS, {}, 64)), LHDRV_STATUS_DEVICE_BUSY);
  const Bytes extra{0xAB, 0xCD};
  drv.IndicateStatus(kEth0, NDIS_STATUS_MEDIA_DISCONNECT, extra);
  auto r = Take(t);
  ASSERT_EQ(StatusOf(r), LHDRV_STATUS_SUCCESS);
  EXPECT_EQ(r->information, 14u);
  // The record is the status, the offset 12 of the status buffer and its length 2, then the buffer
  // itself: 12 + 2 = 14 bytes.
  EXPECT_EQ(r->data, Cat(Cat(Cat(U32(NDIS_STATUS_MEDIA_DISCONNECT), U32(12)), U32(2)), extra));
  EXPECT_TRUE(drv.MediaDisconnected(kEth0));

  // Room for the record but not for the status buffer.
  const uint32_t small = ++tag_;
  // The fixed part takes 12 of the 13 bytes, which leaves 1 for a 2-byte buffer. The wait is used
  // up with no data returned.
  drv.DeviceControl(h, small, IOCTL_NDISIO_WAIT_STATUS, {}, 13);
  drv.IndicateStatus(kEth0, NDIS_STATUS_MEDIA_CONNECT, extra);
  auto s = Take(small);
  EXPECT_EQ(StatusOf(s), LHDRV_STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(s->information, 0u);
  // The media state follows the indication even though the client's buffer was too small for it.
  EXPECT_FALSE(drv.MediaDisconnected(kEth0));
}

TEST_F(CoreTest, WaitStatusIsCancelledByCancelCloseAndUnbind) {
  ASSERT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_SUCCESS);
  uint32_t t = ++tag_;
  drv.DeviceControl(h, t, IOCTL_NDISIO_WAIT_STATUS, {}, 64);
  drv.Cancel(h, t);
  EXPECT_EQ(StatusOf(Take(t)), LHDRV_STATUS_CANCELLED);

  // The cancelled wait no longer occupies the handle, so a new one is accepted.
  t = ++tag_;
  drv.DeviceControl(h, t, IOCTL_NDISIO_WAIT_STATUS, {}, 64);
  drv.UnbindAdapter(kEth0);
  EXPECT_EQ(StatusOf(Take(t)), LHDRV_STATUS_CANCELLED);

  // The adapter of h is gone, so the close case needs another handle and the other adapter.
  const HandleId h2 = drv.Create();
  ASSERT_EQ(StatusOf(Open(h2, u"eth1")), LHDRV_STATUS_SUCCESS);
  t = ++tag_;
  drv.DeviceControl(h2, t, IOCTL_NDISIO_WAIT_STATUS, {}, 64);
  drv.Close(h2);
  EXPECT_EQ(StatusOf(Take(t)), LHDRV_STATUS_CANCELLED);
}

TEST_F(CoreTest, TwentyFiveFramesWithoutReadsLeaveTheNewestTwenty) {
  ASSERT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_SUCCESS);
  // The queue holds 20 frames and drops the oldest to make room, so of 25 the first 5 are lost and
  // 6 to 25 remain. Each frame's payload carries its number, which the last byte of a read shows.
  for (uint8_t i = 1; i <= 25; ++i) Receive(kEth0, Frame(kMac1, 0x11FE, 60, i));
  EXPECT_EQ(drv.QueuedFrames(kEth0), 20u);
  for (uint8_t expect = 6; expect <= 25; ++expect) {
    auto r = Take(Read(h, 1514));
    ASSERT_EQ(StatusOf(r), LHDRV_STATUS_SUCCESS);
    EXPECT_EQ(r->information, 60u);
    EXPECT_EQ(r->data.back(), expect);
  }
  // With the queue empty a read waits instead of failing.
  const uint32_t waiting = Read(h, 1514);
  EXPECT_FALSE(Take(waiting));
  EXPECT_EQ(drv.PendingReads(kEth0), 1u);
}

TEST_F(CoreTest, PendedReadsCompleteFirstInFirstOutOneFrameEach) {
  ASSERT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_SUCCESS);
  // Three reads for two frames: each frame goes to the oldest waiting read without staying in the
  // queue, and the third read keeps waiting.
  const uint32_t a = Read(h, 1514), b = Read(h, 1514), c = Read(h, 1514);
  Receive(kEth0, Frame(kMac1, 0x11FE, 60, 1));
  Receive(kEth0, Frame(kMac1, 0x11FE, 70, 2));
  EXPECT_EQ(Take(a)->data, Frame(kMac1, 0x11FE, 60, 1));
  EXPECT_EQ(Take(b)->data, Frame(kMac1, 0x11FE, 70, 2));
  EXPECT_FALSE(Take(c));
  EXPECT_EQ(drv.QueuedFrames(kEth0), 0u);
}

TEST_F(CoreTest, AShortReadGetsTheFrontOfTheFrameAndTheRestIsLost) {
  ASSERT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_SUCCESS);
  Bytes big = Frame(kMac1, 0x11FE, 200, 0);
  // Numbered payload bytes make a shifted copy visible, which a constant fill would hide. The
  // highest value, 199, fits a byte.
  for (size_t i = 14; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
  Receive(kEth0, big);
  Receive(kEth0, Frame(kMac1, 0x11FE, 60, 9));
  auto r = Take(Read(h, 100));
  ASSERT_EQ(StatusOf(r), LHDRV_STATUS_SUCCESS);
  EXPECT_EQ(r->information, 100u);
  EXPECT_EQ(r->data, Bytes(big.begin(), big.begin() + 100));
  // The next read starts at the next frame, not at byte 100 of the one cut short.
  EXPECT_EQ(Take(Read(h, 1514))->data, Frame(kMac1, 0x11FE, 60, 9));
}

TEST_F(CoreTest, LookAheadPathPassesOnlyTheDeviceProtocol) {
  ASSERT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_SUCCESS);
  const uint32_t r = Read(h, 1514);
  // Besides common protocols the list has near misses of 0x11FE: a wrong low byte, the two bytes
  // swapped and a wrong high byte.
  for (uint16_t type : {0x0800, 0x0806, 0x86DD, 0x11FF, 0xFE11, 0x10FE}) {
    const Bytes f = Frame(kMac1, type, 60, 1);
    EXPECT_EQ(drv.IndicateReceive(kEth0, std::span(f).first(14), std::span(f).subspan(14), 46), ndis::kNotAccepted);
  }
  const Bytes f = Frame(kMac1, 0x11FE, 60, 1);
  // A header one byte short is refused although its ethertype is the right one and the sizes still
  // add up to 60.
  EXPECT_EQ(drv.IndicateReceive(kEth0, std::span(f).first(13), std::span(f).subspan(13), 47), ndis::kNotAccepted);
  // 0xFFFFFFF2 + 14 is exactly 2^32, which wraps to 0 in 32 bits, so a limit checked on the plain
  // sum would let this size through.
  EXPECT_EQ(drv.IndicateReceive(kEth0, std::span(f).first(14), std::span(f).subspan(14), 0xFFFFFFF2u),
            ndis::kNotAccepted);
  EXPECT_FALSE(Take(r));
  // The packet path takes any frame of at least 14 bytes.
  EXPECT_FALSE(drv.IndicatePacket(kEth0, Bytes(13, 0)));
  EXPECT_TRUE(drv.IndicatePacket(kEth0, Frame(kMac1, 0x0800, 60, 3)));
  EXPECT_EQ(Take(r)->data, Frame(kMac1, 0x0800, 60, 3));
}

TEST_F(CoreTest, LookAheadShorterThanTheFrameIsCompletedByADataTransfer) {
  ASSERT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_SUCCESS);
  const Bytes f = Frame(kMac1, 0x11FE, 100, 4);
  // The fake copies its transfer data from here; it is the payload without the header, which the
  // driver already has from the indication.
  port.transferData.assign(f.begin() + 14, f.end());
  // The look-ahead has 10 of the 86 payload bytes, so the driver must ask the adapter for the data
  // before it can queue the frame.
  EXPECT_EQ(drv.IndicateReceive(kEth0, std::span(f).first(14), std::span(f).subspan(14, 10), 86), ndis::kSuccess);
  EXPECT_EQ(Take(Read(h, 1514))->data, f);

  // A transfer that pends queues the frame when it completes, or drops it when it fails.
  port.transferStatus = ndis::kPending;
  const Bytes g = Frame(kMac1, 0x11FE, 80, 5);
  port.transferData.assign(g.begin() + 14, g.end());
  drv.IndicateReceive(kEth0, std::span(g).first(14), {}, 66);
  drv.IndicateReceive(kEth0, std::span(g).first(14), {}, 66);
  // The first transfer, finished at once, is entry 0; the two that pend are entries 1 and 2.
  ASSERT_EQ(port.transfers.size(), 3u);
  const uint32_t r = Read(h, 1514);
  EXPECT_FALSE(Take(r));
  drv.TransferDataComplete(port.transfers[1], ndis::kFailure, 0);
  EXPECT_FALSE(Take(r));
  // 66 is the payload of the 80-byte frame without its 14-byte header. The completion hands the
  // frame straight to the read already waiting.
  drv.TransferDataComplete(port.transfers[2], ndis::kSuccess, 66);
  EXPECT_EQ(Take(r)->data, g);
}

TEST_F(CoreTest, ReceiveRefusesFramesWhenNoPacketIsLeft) {
  ASSERT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_SUCCESS);
  port.transferStatus = ndis::kPending;
  const Bytes f = Frame(kMac1, 0x11FE, 60, 1);
  // Each pended transfer keeps a receive packet until it completes, so this loop uses up the
  // supply.
  for (size_t i = 0; i < kReceiveFrameLimit; ++i)
    EXPECT_EQ(drv.IndicateReceive(kEth0, std::span(f).first(14), {}, 46), ndis::kSuccess);
  EXPECT_EQ(drv.IndicateReceive(kEth0, std::span(f).first(14), {}, 46), ndis::kNotAccepted);
  // Both receive paths draw on the same packets, so the packet path is refused as well.
  EXPECT_FALSE(drv.IndicatePacket(kEth0, f));
  // A failed transfer must give its packet back too, or the supply would shrink with each error.
  drv.TransferDataComplete(port.transfers[0], ndis::kFailure, 0);
  EXPECT_TRUE(drv.IndicatePacket(kEth0, f));
}

TEST_F(CoreTest, ReadStatuses) {
  EXPECT_EQ(StatusOf(Take(Read(h, 1514))), LHDRV_STATUS_INVALID_HANDLE);  // no adapter
  ASSERT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_SUCCESS);
  EXPECT_EQ(StatusOf(Take(Read(h, 0))), LHDRV_STATUS_INVALID_PARAMETER);
  // One byte over the largest length accepted; the read is refused at once and does not wait for a
  // frame.
  EXPECT_EQ(StatusOf(Take(Read(h, kLargestFrame + 1))), LHDRV_STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(StatusOf(Take(Read(999, 1514))), LHDRV_STATUS_INVALID_HANDLE);
  drv.UnbindAdapter(kEth0);
  EXPECT_EQ(StatusOf(Take(Read(h, 1514))), LHDRV_STATUS_INVALID_HANDLE);
}

TEST_F(CoreTest, WriteChecksLengthAndSourceAddress) {
  EXPECT_EQ(StatusOf(Take(Write(h, Frame(kMac0, 0x11FE, 60, 0)))), LHDRV_STATUS_INVALID_HANDLE);
  ASSERT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_SUCCESS);
  struct Case {
    Bytes frame;
    uint32_t status;
  };
  // The payload limit is 1500, so 1514 bytes with the header is the largest frame accepted and
  // 1515 the first refused; 14 bytes, a header alone, is the smallest. The 13-byte frame is cut
  // with Head because Frame writes up to index 13.
  const Case cases[] = {
      {Bytes{}, LHDRV_STATUS_INVALID_PARAMETER},
      {Head(Frame(kMac0, 0x11FE, 14, 0), 13), LHDRV_STATUS_BUFFER_TOO_SMALL},
      {Frame(kMac0, 0x11FE, 1500 + 15, 0), LHDRV_STATUS_INVALID_BUFFER_SIZE},
      {Frame(kMac1, 0x11FE, 60, 0), LHDRV_STATUS_INVALID_PARAMETER},  // another source MAC
      {Frame(kMac0, 0x11FE, 14, 0), LHDRV_STATUS_SUCCESS},
      {Frame(kMac0, 0x11FE, 1500 + 14, 0), LHDRV_STATUS_SUCCESS},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that the checks below see this write alone.
    port.sent.clear();
    auto r = Take(Write(h, c.frame));
    ASSERT_TRUE(r) << c.frame.size();
    EXPECT_EQ(r->status, c.status) << c.frame.size();
    if (c.status == LHDRV_STATUS_SUCCESS) {
      EXPECT_EQ(r->information, c.frame.size());
      ASSERT_EQ(port.sent.size(), 1u);
      EXPECT_EQ(port.sent[0].second, c.frame);
      // The top byte of the 64-bit send identifier is the same for these sends.
      EXPECT_EQ(port.sent[0].first >> 56, 0x5Au);  // partial cancel identifier
    } else {
      EXPECT_EQ(r->information, 0u);
      EXPECT_TRUE(port.sent.empty());
    }
  }
  // Frames the driver builds itself are not held to the adapter's address.
  EXPECT_EQ(StatusOf(Take(Write(h, Frame(kMac1, 0x11FE, 60, 0), false))), LHDRV_STATUS_SUCCESS);
}

// The service exists for the device protocol: nothing else leaves through it, not even a
// frame the driver is asked to build itself.
TEST_F(CoreTest, WriteSendsOnlyTheDeviceProtocol) {
  ASSERT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_SUCCESS);
  struct Case {
    uint16_t type;
    bool user;
    uint32_t status;
  };
  const Case cases[] = {
      {0x0806, true, LHDRV_STATUS_INVALID_PARAMETER},  // ARP
      {0x0800, true, LHDRV_STATUS_INVALID_PARAMETER},  // IPv4
      {0x86DD, true, LHDRV_STATUS_INVALID_PARAMETER},  // IPv6
      {0x8100, true, LHDRV_STATUS_INVALID_PARAMETER},  // a VLAN tag, whatever it carries
      {0x11FF, true, LHDRV_STATUS_INVALID_PARAMETER},  {0xFE11, true, LHDRV_STATUS_INVALID_PARAMETER},
      {0x0806, false, LHDRV_STATUS_INVALID_PARAMETER}, {0x11FE, true, LHDRV_STATUS_SUCCESS},
      {0x11FE, false, LHDRV_STATUS_SUCCESS},
  };
  for (const auto& c : cases) {
    port.sent.clear();
    Bytes f = Frame(kMac0, c.type, 60, 0);
    // Bytes 12 and 13 hold the tag type, 14 and 15 the tag, and 16 and 17 the inner type. The
    // write is refused although the inner type is 0x11FE, so the decision must rest on bytes 12
    // and 13.
    if (c.type == 0x8100) {  // the tagged frame's own type is the device protocol's
      f[16] = 0x11;
      f[17] = 0xFE;
    }
    auto r = Take(Write(h, f, c.user));
    ASSERT_TRUE(r) << std::hex << c.type;
    EXPECT_EQ(r->status, c.status) << std::hex << c.type;
    EXPECT_EQ(port.sent.size(), c.status == LHDRV_STATUS_SUCCESS ? 1u : 0u) << std::hex << c.type;
  }
}

TEST_F(CoreTest, WriteReportsAFailedSendAndRefusesOnceTheAdapterIsGone) {
  ASSERT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_SUCCESS);
  port.sendStatus = ndis::kFailure;
  auto r = Take(Write(h, Frame(kMac0, 0x11FE, 60, 0)));
  // A send that fails at once completes the write in the same call, with no bytes reported.
  EXPECT_EQ(StatusOf(r), LHDRV_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(r->information, 0u);
  port.sendStatus = ndis::kSuccess;
  drv.UnbindAdapter(kEth0);
  port.sent.clear();
  EXPECT_EQ(StatusOf(Take(Write(h, Frame(kMac0, 0x11FE, 60, 0)))), LHDRV_STATUS_INVALID_HANDLE);
  EXPECT_TRUE(port.sent.empty());
}

TEST_F(CoreTest, PendingWritesAreCancelledThroughTheAdapterAndLimitedTo400) {
  ASSERT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_SUCCESS);
  port.sendStatus = ndis::kPending;
  std::vector<uint32_t> tags;
  // Each pending write holds a send packet, and the writes reach the port in order, so tags[i]
  // belongs to port.sent[i].
  for (size_t i = 0; i < kSendPacketLimit; ++i) tags.push_back(Write(h, Frame(kMac0, 0x11FE, 60, 0)));
  EXPECT_TRUE(done.empty());
  EXPECT_EQ(StatusOf(Take(Write(h, Frame(kMac0, 0x11FE, 60, 0)))), LHDRV_STATUS_INSUFFICIENT_RESOURCES);

  // Cancelling a write just passes its send identifier to the adapter, which still owns the frame.
  // The write therefore ends through SendComplete, and an aborted send is reported as UNSUCCESSFUL
  // and not as CANCELLED.
  drv.Cancel(h, tags[0]);
  ASSERT_EQ(port.cancelled.size(), 1u);
  EXPECT_EQ(port.cancelled[0], port.sent[0].first);
  EXPECT_FALSE(Take(tags[0]));  // finished by the send completion
  drv.SendComplete(port.sent[0].first, ndis::kRequestAborted);
  EXPECT_EQ(StatusOf(Take(tags[0])), LHDRV_STATUS_UNSUCCESSFUL);
  drv.SendComplete(port.sent[1].first, ndis::kSuccess);
  auto ok = Take(tags[1]);
  EXPECT_EQ(StatusOf(ok), LHDRV_STATUS_SUCCESS);
  EXPECT_EQ(ok->information, 60u);
  // Room again for one more.
  EXPECT_FALSE(Take(Write(h, Frame(kMac0, 0x11FE, 60, 0))));
}

TEST_F(CoreTest, CancelCompletesTheReadWithCancelled) {
  ASSERT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_SUCCESS);
  const uint32_t a = Read(h, 1514), b = Read(h, 1514);
  drv.Cancel(h, a);
  EXPECT_EQ(StatusOf(Take(a)), LHDRV_STATUS_CANCELLED);
  EXPECT_FALSE(Take(b));
  // The cancelled read has left the line, so the frame goes to b and is not lost on a.
  Receive(kEth0, Frame(kMac1, 0x11FE, 60, 7));
  EXPECT_EQ(StatusOf(Take(b)), LHDRV_STATUS_SUCCESS);

  // Tag 0 cancels every read of the handle.
  const uint32_t c = Read(h, 1514), d = Read(h, 1514);
  drv.Cancel(h, 0);
  EXPECT_EQ(StatusOf(Take(c)), LHDRV_STATUS_CANCELLED);
  EXPECT_EQ(StatusOf(Take(d)), LHDRV_STATUS_CANCELLED);
  EXPECT_EQ(drv.PendingReads(kEth0), 0u);
}

TEST_F(CoreTest, CloseWithReadsPendingCancelsThemAndReleasesTheAdapter) {
  ASSERT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_SUCCESS);
  // Braced initializers are evaluated left to right, so reads[0] is the oldest read and gets the
  // frame.
  const uint32_t reads[] = {Read(h, 1514), Read(h, 1514), Read(h, 1514)};
  Receive(kEth0, Frame(kMac1, 0x11FE, 60, 4));
  EXPECT_EQ(StatusOf(Take(reads[0])), LHDRV_STATUS_SUCCESS);
  drv.Close(h);
  EXPECT_EQ(StatusOf(Take(reads[1])), LHDRV_STATUS_CANCELLED);
  EXPECT_EQ(StatusOf(Take(reads[2])), LHDRV_STATUS_CANCELLED);
  EXPECT_FALSE(drv.IsOpen(kEth0));
  EXPECT_EQ(port.adapters[kEth0].filter, 0u);
  // The handle value is no longer valid after the close, even for a request that needs no adapter.
  EXPECT_EQ(StatusOf(Control(h, IOCTL_NDISIO_BIND_WAIT, {}, 0)), LHDRV_STATUS_INVALID_HANDLE);
}

TEST_F(CoreTest, CloseDropsTheQueueSoTheNextClientStartsEmpty) {
  ASSERT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_SUCCESS);
  // Nobody reads these five, so they are still queued when the handle closes. Left there, they
  // would be delivered to the next client.
  for (uint8_t i = 0; i < 5; ++i) Receive(kEth0, Frame(kMac1, 0x11FE, 60, i));
  drv.Close(h);
  EXPECT_EQ(drv.QueuedFrames(kEth0), 0u);
  const HandleId next = drv.Create();
  ASSERT_EQ(StatusOf(Open(next, u"eth0")), LHDRV_STATUS_SUCCESS);
  EXPECT_FALSE(Take(Read(next, 1514)));
}

TEST_F(CoreTest, LowPowerDropsQueuedFramesAndAcceptsNoneUntilPoweredAgain) {
  ASSERT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_SUCCESS);
  Receive(kEth0, Frame(kMac1, 0x11FE, 60, 1));
  drv.SetPower(kEth0, 4);
  EXPECT_EQ(drv.QueuedFrames(kEth0), 0u);
  Receive(kEth0, Frame(kMac1, 0x11FE, 60, 2));
  EXPECT_EQ(drv.QueuedFrames(kEth0), 0u);
  // A read issued in low power is accepted and waits; it survives the return to full power and
  // takes the first frame after it.
  const uint32_t r = Read(h, 1514);
  EXPECT_FALSE(Take(r));
  drv.SetPower(kEth0, kPowerD0);
  Receive(kEth0, Frame(kMac1, 0x11FE, 60, 3));
  EXPECT_EQ(Take(r)->data.back(), 3);
}

TEST_F(CoreTest, BindingsWithTheSameNameOrAFailedOpenAreRefused) {
  port.adapters[9].mac = kMac1;
  // Names have to be unique even under a different key, because clients open adapters by name.
  EXPECT_EQ(drv.BindAdapter(9, u"eth0", u"again"), ndis::kFailure);
  EXPECT_EQ(drv.BindingCount(), 2u);
  port.adapters[10].mac = kMac1;
  // The adapter opens, but a query the binding depends on fails, so the driver has to close it
  // again before it reports the failure.
  port.adapters[10].queryStatus[OID_GEN_MAXIMUM_FRAME_SIZE] = ndis::kFailure;
  EXPECT_EQ(drv.BindAdapter(10, u"eth10", u"eth10"), ndis::kFailure);
  EXPECT_FALSE(port.adapters[10].opened);  // opened, then closed again
  EXPECT_EQ(drv.BindingCount(), 2u);
}

TEST_F(CoreTest, UnbindCancelsReadsAndTheAdapterMayComeBack) {
  ASSERT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_SUCCESS);
  const uint32_t r = Read(h, 1514);
  drv.UnbindAdapter(kEth0);
  EXPECT_EQ(StatusOf(Take(r)), LHDRV_STATUS_CANCELLED);
  EXPECT_FALSE(drv.StateOf(kEth0));
  EXPECT_FALSE(port.adapters[kEth0].opened);
  // The last request sent to the adapter before it is closed concerns the multicast list.
  EXPECT_EQ(port.adapters[kEth0].sets.back().first, OID_802_3_MULTICAST_LIST);

  // The old binding is gone completely, so neither its key nor its name stands in the way of a new
  // one.
  EXPECT_EQ(drv.BindAdapter(kEth0, u"eth0", u"Port A"), ndis::kSuccess);
  // The old handle still holds the binding that went; a new handle opens the new one.
  EXPECT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_DEVICE_BUSY);
  EXPECT_EQ(StatusOf(Open(drv.Create(), u"eth0")), LHDRV_STATUS_SUCCESS);
}

TEST_F(CoreTest, UnbindWaitsForWritesInFlightAtMostSixtySeconds) {
  ASSERT_EQ(StatusOf(Open(h, u"eth0")), LHDRV_STATUS_SUCCESS);
  port.sendStatus = ndis::kPending;
  const uint32_t w = Write(h, Frame(kMac0, 0x11FE, 60, 0));
  drv.UnbindAdapter(kEth0);
  EXPECT_EQ(drv.StateOf(kEth0), BindingState::kClosing);
  EXPECT_TRUE(port.adapters[kEth0].opened);
  // The last send completion finishes the unbind by itself: the write completes first-hand with
  // its own status, the binding disappears and the adapter is closed, with no timer run.
  drv.SendComplete(port.sent[0].first, ndis::kSuccess);
  EXPECT_EQ(StatusOf(Take(w)), LHDRV_STATUS_SUCCESS);
  EXPECT_FALSE(drv.StateOf(kEth0));
  EXPECT_FALSE(port.adapters[kEth0].opened);

  const HandleId h2 = drv.Create();
  ASSERT_EQ(StatusOf(Open(h2, u"eth1")), LHDRV_STATUS_SUCCESS);
  // sendStatus is still pending, and this write is deliberately not completed, so the time limit
  // alone can end the unbind.
  Write(h2, Frame(kMac1, 0x11FE, 60, 0));
  drv.UnbindAdapter(kEth1);
  // 59999 ms leave the binding closing; the next one reaches 60000 and forces the adapter closed
  // with the write still outstanding.
  Advance(59999);
  EXPECT_EQ(drv.StateOf(kEth1), BindingState::kClosing);
  Advance(1);
  EXPECT_FALSE(drv.StateOf(kEth1));
  EXPECT_FALSE(port.adapters[kEth1].opened);
}

}  // namespace
