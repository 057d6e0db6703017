/*
 * Runs one port connection, COM or TCP, with a receive thread and a send thread. BeginOpen resets
 * the session and starts both threads, for TCP only after the receive thread has seen its
 * non-blocking connect succeed. Received bytes pass from ReadChunk through the optional log to
 * Deliver, which feeds the capture, a file or the bounded queue that TakeShown empties; outgoing
 * bytes leave through SendLoop. wakeLock_ guards stop_ and typed_, shownLock_ the queue,
 * filesLock_ the files, log and capture. Where two are nested, shownLock_ is taken before
 * wakeLock_.
 */
#include "port_io.hpp"

#include "command_line.hpp"
#include "port_names.hpp"
#include "test_pattern.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace nubi2 {

namespace {
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kFileChunk = 1024;
constexpr std::size_t kCaptureKept = 9;

// Accepts 1 to 65535 in decimal digits alone. The five-character limit keeps value at 99999 or
// less, so the sum cannot overflow: "65536" fails the range test and "0080" gives 80. port is
// written only on success.
bool ParseTcpPort(const std::string& text, uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}
}  // namespace

PortIo::PortIo(std::string title, PortSink& sink, PortIoOptions options)
    : title_(std::move(title)), sink_(sink), options_(std::move(options)) {
  // A short title is a COM name; a longer one "host:port". A device path names a port too.
  bool tcp = title_.size() >= 9 && title_[0] != '/';
  portNumber_ = tcp ? -1 : ComNumberOf(title_);
  if (!tcp) {
    engine_.Init(title_, options_.dcb, this);
    if (portNumber_ <= 0 && !engine_.DevicePath().empty()) portNumber_ = std::max(engine_.PortNumber(), 0);
  } else {
    engine_.Init(-1, options_.dcb, this);
  }
  engine_.SetCallback([this](SerialPort&, void*, int code) { sink_.PortEvent(code); });
  pattern_ = BuildTestPattern(options_.fill, options_.fillChar);
}

// The cancel descriptor outlives each connection and is reused by the next OpenTcp, so it is
// closed here, after Close has joined the thread that polls it.
PortIo::~PortIo() {
  Close();
  if (connectCancelFd_ >= 0) ::close(connectCancelFd_);
}

// Notifications alone do not end the wait, because the predicate is tested again: the receiver
// leaves early only for stop_, the sender also for a typed character. The hook runs before the
// lock is taken, so it may take its time without blocking SendByte or Close.
bool PortIo::Pause(Worker who, std::chrono::milliseconds d) {
  if (options_.pause) d = options_.pause(who, d);
  std::unique_lock<std::mutex> lock(wakeLock_);
  wake_.wait_for(lock, d, [&] { return stop_ || (who == Worker::Send && !typed_.empty()); });
  return !stop_;
}

std::chrono::milliseconds PortIo::Period() const { return options_.fill ? options_.fillPeriod : options_.comPeriod; }

PortIo::OpenResult PortIo::Open() {
  OpenResult r = BeginOpen();
  if (r != OpenResult::Connecting) return r;
  std::unique_lock<std::mutex> lock(connectLock_);
  // ConnectThenReceive clears connecting_ under this lock and notifies afterwards, so the change
  // cannot slip between the test and the sleep. open_ is already set by then if the connection was
  // made.
  connectDone_.wait(lock, [&] { return !connecting_.load(); });
  return open_ ? OpenResult::Opened : OpenResult::Failed;
}

PortIo::OpenResult PortIo::BeginOpen() {
  if (open_) return OpenResult::Opened;
  if (connecting_) return OpenResult::Connecting;
  {
    std::lock_guard<std::mutex> lock(wakeLock_);
    // Must be reset before a worker starts, or its first look at stop_ would end it. Characters
    // and chunks left from an earlier session are dropped with it.
    stop_ = false;
    typed_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(shownLock_);
    shown_.clear();
    shownBytes_ = 0;
  }
  OpenResult r = IsTcp() ? OpenTcp() : OpenCom();
  // A connection under way told its state itself, before its thread could tell another.
  if (r != OpenResult::Connecting) SetState(r == OpenResult::Opened ? STATE_READY : STATE_NOT_READY);
  return r;
}

PortIo::OpenResult PortIo::OpenTcp() {
  std::size_t colon = title_.find(':');
  std::string host = title_.substr(0, colon);
  uint16_t port = 0;
  if (colon == std::string::npos || !ParseTcpPort(title_.substr(colon + 1), port)) return OpenResult::InvalidPort;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  auto ip = ParseDottedIpv4(host);
  if (!ip) return OpenResult::Failed;
  // The parsed address is taken in host byte order and turned round here. The host part must be a
  // dotted address; no name is looked up.
  addr.sin_addr.s_addr = htonl(*ip);
  // Connected without blocking: a host that does not answer would hold the window until the
  // kernel's connect time-out. The receive thread waits for it, and Close cancels.
  // What a connection that could not be made left behind.
  if (receiver_.joinable()) receiver_.join();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return OpenResult::Failed;
  if (connectCancelFd_ < 0) connectCancelFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (connectCancelFd_ < 0) {
    ::close(s);
    return OpenResult::Failed;
  }
  uint64_t drained;
  // A cancel written too late for the last attempt may still be counted and would abort this one
  // at once. The descriptor is non-blocking, so the loop ends when the count is empty.
  while (read(connectCancelFd_, &drained, sizeof drained) > 0) {
  }
  int rc = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // An immediate success takes the same path as EINPROGRESS: poll then finds the socket writable
  // at once and the thread finishes the work.
  if (rc != 0 && errno != EINPROGRESS) {
    ::close(s);
    return OpenResult::Failed;
  }
  socket_ = s;
  // Set before the thread starts. Set afterwards, it could overwrite the thread's own false and
  // leave Open waiting for good.
  connecting_ = true;
  SetState(STATE_CONNECTING);
  receiver_ = std::thread([this] { ConnectThenReceive(); });
  return OpenResult::Connecting;
}

void PortIo::ConnectThenReceive() {
  pollfd p[2] = {{socket_, POLLOUT, 0}, {connectCancelFd_, POLLIN, 0}};
  int r;
  do {
    r = poll(p, 2, -1);
  } while (r < 0 && errno == EINTR);
  // POLLOUT is raised for a refused connection as well as a made one, so SO_ERROR below decides
  // which it was. A cancel wins over a result that arrives at the same moment.
  bool cancelled = r < 0 || p[1].revents != 0;
  int error = 0;
  socklen_t len = sizeof error;
  if (!cancelled && getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
  bool made = !cancelled && error == 0 && FinishConnect();
  // Close tells the panes itself when it cancelled.
  if (!made && !cancelled) SetState(STATE_NOT_READY);
  {
    // By now FinishConnect has set open_, so whoever sees connecting_ turn false can read the
    // result from open_. The sink hears Connected or ConnectFailed only after that.
    std::lock_guard<std::mutex> lock(connectLock_);
    connecting_ = false;
  }
  connectDone_.notify_all();
  if (!made) {
    if (!cancelled) sink_.ConnectFailed();
    return;
  }
  sink_.Connected();
  // The connecting thread goes on as the receive thread, so receiver_ stays the one handle Close
  // has to join for both phases.
  ReceiveLoop();
}

bool PortIo::FinishConnect() {
  // Back to blocking mode, since WriteBlock relies on send waiting for room and takes EAGAIN as a
  // failure.
  int flags = fcntl(socket_, F_GETFL);
  if (flags < 0 || fcntl(socket_, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  {
    // Close sets stop_ under this lock before it looks at open_: a connection made while it
    // closes is not opened.
    std::lock_guard<std::mutex> lock(wakeLock_);
    if (stop_) return false;
    kbReceived_ = 0;
    kbTransmitted_ = 0;
    bytesReceived_ = 0;
    openedAt_ = std::chrono::system_clock::now();
    open_ = true;
    // The new thread's first step takes wakeLock_, so it waits until this block is left. Starting
    // it under the lock keeps it from being created once Close has set stop_.
    sender_ = std::thread([this] { SendLoop(); });
  }
  sink_.SetPane(Pane::Open, 1);
  SetState(STATE_READY);
  return true;
}

PortIo::OpenResult PortIo::OpenCom() {
  if (engine_.Open() != OPEN_OK) return OpenResult::Failed;
  openedAt_ = std::chrono::system_clock::now();
  bytesReceived_ = 0;
  open_ = true;
  sink_.SetPane(Pane::Open, 1);
  engine_.StartMonitor();
  // With CTS flow control set in the DCB the pane is lit but the line is not driven from here, and
  // rts_ keeps its value.
  if (rts_ || options_.dcb.fOutxCtsFlow) {
    sink_.SetPane(Pane::Rts, 1);
  } else if (engine_.SetRts(true)) {
    rts_ = true;
    sink_.SetPane(Pane::Rts, 1);
  }
  if (!dtr_ && engine_.SetDtr(true)) {
    dtr_ = true;
    sink_.SetPane(Pane::Dtr, 1);
  }
  uint32_t status = 0;
  // Panes are only switched on here; Close is what puts them back to 0, so a fresh session starts
  // from dark ones.
  if (engine_.GetModemStatus(status)) {
    if (status & MS_CTS_ON) sink_.SetPane(Pane::Cts, 1);
    if (status & MS_DSR_ON) sink_.SetPane(Pane::Dsr, 1);
    if (status & MS_RLSD_ON) sink_.SetPane(Pane::Cd, 1);
    if (status & MS_RING_ON) sink_.SetPane(Pane::Ring, 1);
  }
  StartWorkers();
  return OpenResult::Opened;
}

void PortIo::StartWorkers() {
  receiver_ = std::thread([this] { ReceiveLoop(); });
  sender_ = std::thread([this] { SendLoop(); });
}

// Must be called from neither worker, as a thread cannot join itself. On a port that is neither
// open nor connecting, the steps below find nothing to end and the panes are left alone.
void PortIo::Close() {
  StopReceiveFile();
  StopSendFile();
  // Wake every wait of the workers: their pauses, a full hand-over queue, a blocked read or
  // write, a connection under way. Only when both have ended is the descriptor closed, so no
  // worker ever reads a closed descriptor or one the number has been given to since.
  bool wasOpen, wasConnecting = connecting_.load();
  {
    std::lock_guard<std::mutex> lock(wakeLock_);
    stop_ = true;
    // exchange makes one caller alone see the open state, so the panes are cleared once. It shares
    // the lock with stop_ so that FinishConnect either opened before this point or sees stop_ and
    // gives up.
    wasOpen = open_.exchange(false);
  }
  sending_ = false;
  receiving_ = false;
  capturing_ = false;
  dtr_ = false;
  rts_ = false;
  if (wasConnecting && connectCancelFd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(connectCancelFd_, &one, sizeof one);
  }
  wake_.notify_all();
  { std::lock_guard<std::mutex> lock(shownLock_); }
  shownRoom_.notify_all();
  if (IsTcp()) {
    // Ends a blocked recv or send while the descriptor number stays reserved; the close itself
    // comes after the joins.
    if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
  } else {
    engine_.CancelIo();
  }
  // The receiver goes first because, for TCP, it is the thread that creates sender_. Once it has
  // ended, sender_ can no longer change.
  if (receiver_.joinable()) receiver_.join();
  if (sender_.joinable()) sender_.join();
  if (IsTcp()) {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  } else {
    engine_.EndMonitor();
    engine_.Close();
  }
  {
    // Closed after the joins, since a receive thread still running would open the log again with
    // its next chunk.
    std::lock_guard<std::mutex> lock(filesLock_);
    log_.Close();
  }
  if (wasOpen) {
    for (Pane p : {Pane::Open, Pane::Dtr, Pane::Rts, Pane::Dsr, Pane::Cts, Pane::Cd, Pane::Ring, Pane::Lpbk})
      sink_.SetPane(p, 0);
  }
  if (wasOpen || wasConnecting) SetState(STATE_NOT_READY);
}

PortIo::Start PortIo::StartSending() {
  if (!open_) return Start::NotOpen;
  if (sendingFile_) return Start::FileBusy;
  if (sending_) return Start::Already;
  if (IsTcp())
    kbTransmitted_ = 0;
  else {
    engine_.ResetKilobytesTransmitted();
    engine_.StartMonitor();
  }
  sending_ = true;
  wake_.notify_all();
  SetState(receiving_ ? STATE_SENDING_RECEIVING : receivingFile_ ? STATE_RECEIVING_FILE_SENDING : STATE_SENDING);
  return Start::Started;
}

// Clears the flag only: SendLoop reads it once a round, so a pattern block already being written
// still goes out whole.
void PortIo::StopSending() {
  if (!open_) return;
  sending_ = false;
  SetState(receiving_ ? STATE_RECEIVING : receivingFile_ ? STATE_RECEIVING_FILE : STATE_READY);
}

PortIo::Start PortIo::StartReceiving() {
  if (!open_) return Start::NotOpen;
  if (receivingFile_) return Start::FileBusy;
  if (receiving_) return Start::Already;
  if (IsTcp())
    kbReceived_ = 0;
  else {
    engine_.ResetReceiveCounts();
    engine_.StartMonitor();
  }
  receiving_ = true;
  SetState(sending_ ? STATE_SENDING_RECEIVING : sendingFile_ ? STATE_SENDING_FILE_RECEIVING : STATE_RECEIVING);
  return Start::Started;
}

void PortIo::StopReceiving() {
  if (!open_) return;
  receiving_ = false;
  SetState(sending_ ? STATE_SENDING : sendingFile_ ? STATE_SENDING_FILE : STATE_READY);
}

// An existing file is emptied by the "w" mode. receiving_ is set too, because ReceiveLoop reads
// nothing without it, and StopReceiveFile leaves it set, so later chunks go to the window. The
// sink is told under filesLock_ and must not call back into a method that takes it.
bool PortIo::StartReceiveFile(const std::string& path, bool showContents) {
  std::lock_guard<std::mutex> lock(filesLock_);
  if (receiveFile_) return false;
  receiveFile_ = std::fopen(path.c_str(), "wbe");
  if (!receiveFile_) return false;
  showFile_ = showContents;
  receivingFile_ = true;
  receiving_ = true;
  SetState(sendingFile_ ? STATE_SENDING_RECEIVING_FILES
           : sending_   ? STATE_RECEIVING_FILE_SENDING
                        : STATE_RECEIVING_FILE);
  return true;
}

void PortIo::StopReceiveFile() {
  std::lock_guard<std::mutex> lock(filesLock_);
  if (!receiveFile_) return;
  std::fclose(receiveFile_);
  receiveFile_ = nullptr;
  receivingFile_ = false;
  showFile_ = false;
  SetState(sendingFile_             ? STATE_SENDING_FILE
           : sending_ && receiving_ ? STATE_SENDING_RECEIVING
           : receiving_             ? STATE_RECEIVING
           : sending_               ? STATE_SENDING
                                    : STATE_READY);
}

// Allowed while the pattern is being sent: sending_ stays set, SendLoop prefers the file, and the
// pattern resumes when the file is done.
bool PortIo::StartSendFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(filesLock_);
  if (sendFile_) return false;
  sendFile_ = std::fopen(path.c_str(), "rbe");
  if (!sendFile_) return false;
  sentFileBytes_ = 0;
  sendingFile_ = true;
  SetState(receivingFile_ ? STATE_SENDING_RECEIVING_FILES
           : receiving_   ? STATE_SENDING_FILE_RECEIVING
                          : STATE_SENDING_FILE);
  wake_.notify_all();
  return true;
}

// filesLock_ keeps the file from being closed in the middle of SendLoop's fread. A block already
// read is still written. After a file has run to its end sendFile_ is null and this does nothing.
void PortIo::StopSendFile() {
  std::lock_guard<std::mutex> lock(filesLock_);
  if (!sendFile_) return;
  std::fclose(sendFile_);
  sendFile_ = nullptr;
  sendingFile_ = false;
  SetState(receivingFile_ ? STATE_RECEIVING_FILE : receiving_ ? STATE_RECEIVING : STATE_READY);
}

bool PortIo::SendByte(uint8_t c) {
  if (!open_) return false;
  {
    std::lock_guard<std::mutex> lock(wakeLock_);
    // The limit counts only characters the sender has not fetched yet, since SendLoop swaps the
    // whole string out in one go.
    if (typed_.size() >= options_.sendQueueCapacity) return false;
    typed_.push_back(static_cast<char>(c));
  }
  wake_.notify_all();
  return true;
}

// Moves the chunks out and resets the count under one lock, then wakes the receiver, which may be
// waiting in Deliver for room. The queue must be emptied whole, as the sink is signalled again
// only when a chunk enters an empty one.
std::size_t PortIo::TakeShown(std::vector<std::string>& chunks) {
  chunks.clear();
  std::size_t bytes;
  {
    std::lock_guard<std::mutex> lock(shownLock_);
    chunks.assign(std::make_move_iterator(shown_.begin()), std::make_move_iterator(shown_.end()));
    shown_.clear();
    bytes = shownBytes_;
    shownBytes_ = 0;
  }
  shownRoom_.notify_all();
  return bytes;
}

std::size_t PortIo::ShownWaiting() {
  std::lock_guard<std::mutex> lock(shownLock_);
  return shownBytes_;
}

void PortIo::SetLogToFile(bool on) {
  logToFile_ = on;
  std::lock_guard<std::mutex> lock(filesLock_);
  // Switching logging on again starts a new session, so a failure may be reported once more.
  logFailedShown_ = false;
  if (!on) log_.Close();
}

std::string PortIo::LogPath() {
  std::lock_guard<std::mutex> lock(filesLock_);
  return log_.Path();
}

void PortIo::SetCapturing(bool on) {
  std::lock_guard<std::mutex> lock(filesLock_);
  if (on) capture_.clear();
  capturing_ = on;
}

std::string PortIo::Capture() {
  std::lock_guard<std::mutex> lock(filesLock_);
  return capture_;
}

double PortIo::KilobytesReceived() const { return IsTcp() ? kbReceived_.load() : engine_.KilobytesReceived(); }
double PortIo::KilobytesTransmitted() const { return IsTcp() ? kbTransmitted_.load() : engine_.KilobytesTransmitted(); }

// Reads at most one chunk. True with got at 0 means nothing arrived in time; lost is set when the
// peer has closed or the read failed for good. The wait is kept short (25 ms by default for TCP)
// so that ReceiveLoop returns often to look at stop_ and receiving_.
bool PortIo::ReadChunk(uint8_t* buffer, std::size_t size, std::size_t& got, bool& lost) {
  got = 0;
  lost = false;
  if (IsTcp()) {
    pollfd p{socket_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(options_.comPeriod.count()));
    if (r <= 0) return r == 0 || errno == EINTR;
    ssize_t n = recv(socket_, buffer, size, 0);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      kbReceived_.fetch_add(static_cast<double>(got) / 1024.0);
      return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    lost = true;
    return false;
  }
  // After a full read more is likely queued: read again before waiting.
  if (!lastReadFull_ && !engine_.WaitReadable(Period())) return true;
  bool ok = engine_.Read(buffer, size, got);
  // A full buffer, 4096 of 4096 bytes, skips the next wait; a shorter read, a failure or an empty
  // one brings the wait back.
  lastReadFull_ = ok && got == size;
  // A read ended by a purge abort took nothing; the port is still there.
  if (!ok && errno == ECANCELED) return true;
  if (!ok) {
    lost = true;
    return false;
  }
  return true;
}

// While receiving_ is off nothing is read, so incoming data stays with the kernel until receiving
// starts. The log is written before Deliver and so gets the chunk even when a capture takes it.
void PortIo::ReceiveLoop() {
  uint8_t buffer[kReadChunk + 1];
  bool lostReported = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(wakeLock_);
      if (stop_) break;
    }
    if (!receiving_ || lostReported) {
      if (!Pause(Worker::Receive, Period())) break;
      continue;
    }
    std::size_t got = 0;
    bool lost = false;
    ReadChunk(buffer, kReadChunk, got, lost);
    if (lost) {
      // The shutdown in Close looks like a lost peer. stop_ is set before it, so testing under the
      // lock keeps an ordinary close from being reported. The sink is called with wakeLock_ held
      // and must not call SendByte or Close from there.
      std::lock_guard<std::mutex> lock(wakeLock_);
      if (stop_) break;
      // A peer gone is told once; reading a dead line again would only spin.
      lostReported = true;
      sink_.ConnectionLost();
      continue;
    }
    if (got == 0) continue;
    bytesReceived_ += got;
    if (logToFile_) WriteLog(buffer, got);
    Deliver(buffer, got);
  }
}

// A capture takes the chunk for itself; otherwise it goes to the open file and, unless the report
// view or a hidden file transfer forbids it, to the window's queue. filesLock_ is released before
// the wait for room, so files can still be stopped while the window is slow.
void PortIo::Deliver(const uint8_t* data, std::size_t size) {
  bool show = !reportView_;
  {
    std::lock_guard<std::mutex> lock(filesLock_);
    if (capturing_) {
      // With 7 characters kept and 5 arriving, room is 2: two are added and the rest of the chunk
      // is dropped.
      std::size_t room = kCaptureKept - std::min(kCaptureKept, capture_.size());
      capture_.append(reinterpret_cast<const char*>(data), std::min(room, size));
      return;
    }
    if (receiveFile_) {
      std::fwrite(data, 1, size, receiveFile_);
      std::fflush(receiveFile_);
      show = show && showFile_;
    }
  }
  if (!show) return;
  bool wasEmpty;
  {
    std::unique_lock<std::mutex> lock(shownLock_);
    // The window takes what it can show; until it has, this thread (and the peer) waits.
    shownRoom_.wait(lock, [&] {
      // The test comes before the chunk is added, so the queue can pass its limit by almost one
      // chunk: with 4194303 bytes waiting, 4096 more still go in.
      if (shownBytes_ < options_.displayCapacity) return true;
      std::lock_guard<std::mutex> w(wakeLock_);
      return stop_;
    });
    // Still full here means the wait ended because of stop_, and the chunk is dropped.
    if (shownBytes_ >= options_.displayCapacity) return;
    wasEmpty = shown_.empty();
    shown_.emplace_back(reinterpret_cast<const char*>(data), size);
    shownBytes_ += size;
  }
  if (wasEmpty) sink_.DataWaiting();
}

// The file is opened with the first chunk, so a session that receives nothing creates none. After
// a failure each later chunk tries again; only the warning is held back.
void PortIo::WriteLog(const uint8_t* data, std::size_t size) {
  std::lock_guard<std::mutex> lock(filesLock_);
  if (!log_.IsOpen()) {
    std::string folder = options_.logFolder.empty() ? UserDataFolder() : options_.logFolder;
    if (!log_.Open(folder, title_)) {
      // One warning per logging session; a box for every chunk would bury the window.
      if (!logFailedShown_) sink_.LogFailed();
      logFailedShown_ = true;
      return;
    }
  }
  log_.Write(data, size);
}

// send may take part of the block, so the TCP path loops over the rest. MSG_NOSIGNAL turns a
// vanished peer into an error instead of a SIGPIPE that would end the process. The kilobytes are
// added only when the whole block is out.
bool PortIo::WriteBlock(const uint8_t* data, std::size_t size) {
  if (!IsTcp()) return engine_.Write(data, size);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = send(socket_, data + done, size - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  kbTransmitted_.fetch_add(static_cast<double>(done) / 1024.0);
  return true;
}

// Each round sends typed characters first, then one file block, and the pattern only if no file is
// active. The locks cover just the fetching; the writes run outside them, so a slow line does not
// hold up SendByte or the file methods.
void PortIo::SendLoop() {
  uint8_t chunk[kFileChunk + 1];
  for (;;) {
    std::string typed;
    {
      std::lock_guard<std::mutex> lock(wakeLock_);
      if (stop_) break;
      typed.swap(typed_);
    }
    if (!typed.empty()) WriteBlock(reinterpret_cast<const uint8_t*>(typed.data()), typed.size());
    bool sentPattern = false;
    std::size_t n = 0;
    bool fileDone = false;
    uint64_t fileBytes = 0;
    {
      std::lock_guard<std::mutex> lock(filesLock_);
      if (sendFile_) {
        n = std::fread(chunk, 1, kFileChunk, sendFile_);
        sentFileBytes_ += n;
        // A short read marks the end of the file. A file of 2048 bytes gives two full blocks, then
        // a read of 0 that ends it in the third round.
        if (n < kFileChunk) {
          std::fclose(sendFile_);
          sendFile_ = nullptr;
          sendingFile_ = false;
          fileDone = true;
          fileBytes = sentFileBytes_;
        }
      }
    }
    if (n > 0) WriteBlock(chunk, n);
    if (fileDone) {
      // The port's name ("COM3", or the path it was opened by), not the device a name maps to.
      std::string caption = title_;
      if (IsTcp()) {
        // The time the bytes would take at 9600 bits per second, 8 bits each: 1200 bytes give 1000
        // ms and the caption "1200-1000". The caption holds this computed time, not a measured
        // one.
        auto waited = std::chrono::milliseconds(fileBytes * 8000 / 9600);
        if (!Pause(Worker::Send, waited)) break;
        caption = std::to_string(fileBytes) + "-" + std::to_string(waited.count());
      }
      sink_.FileSent(caption);
      SetState(receivingFile_ ? STATE_RECEIVING_FILE : receiving_ ? STATE_RECEIVING : STATE_READY);
    } else if (n == 0 && sending_ && !sendingFile_) {
      WriteBlock(reinterpret_cast<const uint8_t*>(pattern_.data()), pattern_.size());
      sentPattern = true;
    }
    // The pause also paces files: one block of 1024 bytes a round makes roughly 20 KB a second
    // over TCP with the default 50 ms. Only a round that sent the pattern uses the long TCP
    // period.
    std::chrono::milliseconds next = Period();
    if (IsTcp()) next = sentPattern ? options_.tcpPatternPeriod : options_.tcpIdlePeriod;
    if (!Pause(Worker::Send, next)) break;
  }
}

}  // namespace nubi2
