// PortIo: the connection of one port window and its receive and send threads, without
// widgets. It opens a COM port through SerialPort or a TCP client connection ("host:port"
// titles), reads into a bounded hand-over queue that the window empties at its own pace,
// sends the test pattern, files and typed characters, logs what arrives and reports panes,
// line events and state codes to its sink. The sink is called from the worker threads and
// must only hand over (CallAfter, wxQueueEvent).
#pragma once

#include "port_log.hpp"
#include "serial_port.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nubi2 {

// The status-bar panes of a port's child window; State carries a state code (0 to 9).
enum class Pane { Open, Cts, Dsr, Cd, Rts, Dtr, Ring, Lpbk, Brk, Xoff, Tgl, State };

// State codes of the state pane.
enum : int {
  STATE_NOT_READY = 0,
  STATE_READY = 1,
  STATE_SENDING = 2,
  STATE_RECEIVING = 3,
  STATE_SENDING_RECEIVING = 4,
  STATE_SENDING_FILE = 5,
  STATE_RECEIVING_FILE = 6,
  STATE_SENDING_RECEIVING_FILES = 7,
  STATE_RECEIVING_FILE_SENDING = 8,
  STATE_SENDING_FILE_RECEIVING = 9,
  STATE_CONNECTING = 10,  // a TCP page waits for its connection
};

class PortSink {
 public:
  virtual ~PortSink() = default;
  // The hand-over queue went from empty to holding data.
  virtual void DataWaiting() = 0;
  virtual void SetPane(Pane pane, int value) = 0;
  // The engine's callback codes.
  virtual void PortEvent(int code) = 0;
  // The peer closed the connection or the device hung up.
  virtual void ConnectionLost() = 0;
  // A file was sent whole; caption of the "ASCII File Transfer is Done!" box.
  virtual void FileSent(const std::string& caption) = 0;
  // The log file could not be opened.
  virtual void LogFailed() = 0;
  // A connection begun by BeginOpen is made (the port is open) or could not be made.
  virtual void Connected() {}
  virtual void ConnectFailed() {}
};

enum class Worker { Receive, Send };

struct PortIoOptions {
  Dcb dcb = DefaultDcb();
  bool fill = false;  // the /F pattern
  char fillChar = 'H';
  std::string logFolder;  // "" = the user's data folder
  std::chrono::milliseconds comPeriod{25};
  std::chrono::milliseconds fillPeriod{50};
  std::chrono::milliseconds tcpPatternPeriod{3358};
  std::chrono::milliseconds tcpIdlePeriod{50};
  // Bytes waiting for the window at most; the receive thread waits while it is full.
  std::size_t displayCapacity = 4 * 1024 * 1024;
  // Typed characters waiting for the send thread at most.
  std::size_t sendQueueCapacity = 4096;
  // Tests see each pause a worker asks for and may shorten it (the clock of the pattern).
  std::function<std::chrono::milliseconds(Worker, std::chrono::milliseconds)> pause;
};

class PortIo {
 public:
  PortIo(std::string title, PortSink& sink, PortIoOptions options = {});
  ~PortIo();
  PortIo(const PortIo&) = delete;
  PortIo& operator=(const PortIo&) = delete;

  bool IsTcp() const { return portNumber_ < 0; }
  int PortNumber() const { return portNumber_; }
  const std::string& Title() const { return title_; }
  SerialPort& Engine() { return engine_; }
  const std::string& Pattern() const { return pattern_; }

  enum class OpenResult { Opened, Failed, InvalidPort, Connecting };
  // Opens and, for TCP, waits until the connection is made or refused (or Close cancels it).
  OpenResult Open();
  // As Open, but a TCP connection is made on the receive thread: Connecting, then the sink
  // hears Connected or ConnectFailed. Close cancels it.
  OpenResult BeginOpen();
  bool IsConnecting() const { return connecting_.load(); }
  // Stops and joins both workers before the descriptor is closed.
  void Close();
  bool IsOpen() const { return open_.load(); }

  enum class Start { Started, Already, NotOpen, FileBusy };
  Start StartSending();
  void StopSending();
  Start StartReceiving();
  void StopReceiving();
  bool IsSending() const { return sending_.load(); }
  bool IsReceiving() const { return receiving_.load(); }

  // ASCII file transfer; the caller chose the files.
  bool StartReceiveFile(const std::string& path, bool showContents);
  void StopReceiveFile();
  bool ReceivingFile() const { return receivingFile_.load(); }
  bool StartSendFile(const std::string& path);
  void StopSendFile();
  bool SendingFile() const { return sendingFile_.load(); }

  // A typed character, sent by the send thread at once; false when closed or the queue is full.
  bool SendByte(uint8_t c);

  // Every chunk waiting to be shown, as read (a lone CR is a chunk of its own); the receive
  // thread may go on. Returns the bytes taken.
  std::size_t TakeShown(std::vector<std::string>& chunks);
  std::size_t ShownWaiting();
  void SetReportView(bool on) { reportView_ = on; }
  void SetLogToFile(bool on);
  std::string LogPath();

  // The loopback test's capture (at most 9 characters kept).
  void SetCapturing(bool on);
  std::string Capture();

  double KilobytesReceived() const;
  double KilobytesTransmitted() const;
  uint64_t BytesReceived() const { return bytesReceived_.load(); }
  std::chrono::system_clock::time_point OpenedAt() const { return openedAt_.load(); }
  bool DtrOn() const { return dtr_.load(); }
  bool RtsOn() const { return rts_.load(); }
  // The window changed the lines itself.
  void NoteLines(bool rts, bool dtr) {
    rts_ = rts;
    dtr_ = dtr;
  }

 private:
  OpenResult OpenTcp();
  void ConnectThenReceive();
  bool FinishConnect();
  OpenResult OpenCom();
  void StartWorkers();
  void ReceiveLoop();
  void SendLoop();
  bool ReadChunk(uint8_t* buffer, std::size_t size, std::size_t& got, bool& lost);
  bool WriteBlock(const uint8_t* data, std::size_t size);
  void WriteLog(const uint8_t* data, std::size_t size);
  void Deliver(const uint8_t* data, std::size_t size);
  // Waits up to d (as the pause hook allows); false when the workers are to stop.
  bool Pause(Worker who, std::chrono::milliseconds d);
  std::chrono::milliseconds Period() const;
  void SetState(int code) { sink_.SetPane(Pane::State, code); }

  std::string title_;
  PortSink& sink_;
  PortIoOptions options_;
  int portNumber_ = -1;
  SerialPort engine_;
  std::string pattern_;
  int socket_ = -1;
  bool lastReadFull_ = false;  // receive thread only

  std::atomic<bool> open_{false}, sending_{false}, receiving_{false}, reportView_{false};
  std::atomic<bool> logToFile_{false}, capturing_{false}, dtr_{false}, rts_{false};
  std::atomic<bool> receivingFile_{false}, sendingFile_{false}, showFile_{false};
  std::atomic<bool> connecting_{false};
  int connectCancelFd_ = -1;
  std::mutex connectLock_;
  std::condition_variable connectDone_;
  std::atomic<std::chrono::system_clock::time_point> openedAt_{};
  std::atomic<double> kbReceived_{0}, kbTransmitted_{0};
  std::atomic<uint64_t> bytesReceived_{0};

  std::thread receiver_, sender_;
  std::mutex wakeLock_;
  std::condition_variable wake_;
  bool stop_ = false;  // under wakeLock_

  // Hand-over to the window.
  std::mutex shownLock_;
  std::condition_variable shownRoom_;
  std::deque<std::string> shown_;
  std::size_t shownBytes_ = 0;
  // Typed characters.
  std::string typed_;  // under wakeLock_

  std::mutex filesLock_;
  FILE* receiveFile_ = nullptr;
  FILE* sendFile_ = nullptr;
  uint64_t sentFileBytes_ = 0;
  PortLog log_;
  bool logFailedShown_ = false;  // under filesLock_
  std::string capture_;          // under filesLock_
};

}  // namespace nubi2
