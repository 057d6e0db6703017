// A fake raw-frame driver and clock for the library's unit tests: adapters with their MAC
// and the simulated devices behind them (the simulator's device model), the driver's control
// codes, pended reads with a 20-frame queue per handle, files held in memory, and a virtual
// millisecond clock that moves only when the library waits.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "l2sim.hpp"
#include "lh_driver.hpp"

namespace lhtest {

using Bytes = std::vector<std::uint8_t>;

class FakeWorld;

struct FakeAdapter {
  std::u16string name;
  lhlib::Mac mac{};
  std::unique_ptr<devsim::l2::Simulator> devices;
  bool openFails = false;
  bool macQueryFails = false;
  bool macQueryShort = false;
  bool nameLengthLies = false;  // its binding record claims a name longer than the record
  class FakeHandle* openBy = nullptr;
};

// A file of the fake file system, with the faults a real one may show.
struct FakeFile {
  Bytes data;
  bool sizeFails = false;
  std::int64_t readFailsAt = -1;   // a read that would reach past this many bytes fails
  std::size_t maxRead = SIZE_MAX;  // bytes one read returns at most
};

struct SentFrame {
  int adapter = -1;
  std::uint64_t atMs = 0;
  Bytes frame;
};

class FakeHandle : public lhlib::DriverHandle {
 public:
  explicit FakeHandle(FakeWorld& world) : world_(world) {}
  ~FakeHandle() override;
  std::uint32_t Control(std::uint32_t code, std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                        std::uint32_t* bytes) override;
  void Write(std::span<const std::uint8_t> frame) override;
  lhlib::ReadState PostRead(lhlib::ReadOp& op, std::span<std::uint8_t> buffer, std::uint32_t* bytes) override;
  lhlib::ReadState PollRead(lhlib::ReadOp& op, std::uint32_t* bytes) override;
  void CancelReads() override;

  // A frame for this handle's adapter: to the oldest pending read, else into the queue.
  void Deliver(const Bytes& frame);
  int adapter() const { return adapter_; }

 private:
  struct Read {
    std::span<std::uint8_t> buffer;
    lhlib::ReadState state = lhlib::ReadState::Pending;
    std::uint32_t bytes = 0;
  };
  FakeWorld& world_;
  int adapter_ = -1;
  std::map<lhlib::ReadOp*, Read> reads_;
  std::deque<lhlib::ReadOp*> pending_;
  std::deque<Bytes> queue_;
};

class FakeWorld : public lhlib::Driver, public lhlib::Host {
 public:
  // An adapter named name with the given MAC and simulated devices (config text of l2devsim).
  int AddAdapter(const std::string& name, const lhlib::Mac& mac, const std::string& devices = "");
  FakeAdapter& adapter(int i) { return adapters_.at(static_cast<std::size_t>(i)); }
  // The last adapter goes away (unplugged); it must not be open.
  void RemoveLastAdapter() { adapters_.pop_back(); }

  // Driver
  std::unique_ptr<lhlib::DriverHandle> Open() override;
  // Host
  std::uint64_t NowMs() override { return now_; }
  void WaitMs(std::uint32_t ms) override;
  void Idle() override { Advance(1); }
  bool RunServiceCommand(bool start) override;
  std::unique_ptr<lhlib::ReadFile> OpenRead(const char* path, int* error) override;

  // Moves the clock and delivers every frame due by then.
  void Advance(std::uint64_t ms);
  // A frame arriving on an adapter at a given time (besides the devices' replies).
  void Inject(int adapter, std::uint64_t atMs, Bytes frame);

  // What happened.
  std::vector<SentFrame> sent;
  std::vector<std::string> serviceCommands;
  std::vector<std::uint32_t> waits;
  std::map<std::string, FakeFile> files;  // by path; others do not exist (ENOENT)
  std::vector<std::string> opened;        // paths asked for, in order
  int opens = 0;
  int cancels = 0;
  int repostViolations = 0;  // a read posted again on a ReadOp still pending
  bool driverAvailable = true;
  bool bindWaitFails = false;

  // Frames sent to this MAC (or broadcast when null) with this command.
  std::vector<SentFrame> SentTo(const lhlib::Mac* dst, int command) const;

 private:
  friend class FakeHandle;
  void Pump();
  struct Scheduled {
    std::uint64_t atMs;
    std::uint64_t seq;
    int adapter;
    Bytes frame;
  };
  std::vector<FakeAdapter> adapters_;
  std::vector<FakeHandle*> handles_;
  std::vector<Scheduled> scheduled_;
  std::uint64_t now_ = 1000;
  std::uint64_t seq_ = 0;
};

}  // namespace lhtest
