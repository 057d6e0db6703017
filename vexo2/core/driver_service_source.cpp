/*
 * Fetches port names and raw counters from a driver service over a local packet socket. A
 * connection object sends one framed request, waits for one reply and hands back its buffer or an
 * error code; both sources are built on it. The first source keeps its connection and speaks the
 * binary commands, remembering how large a statistics request has to be. The second opens a fresh
 * connection for each query and reads text records. In both, names are queried first, and the same
 * list then decides which counters go into which slot.
 */
#include "driver_service_source.hpp"

#include "driver_request.hpp"
#include "port_records.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lh::vexo2 {
namespace {

// Large enough for 512 WMI records.
constexpr std::size_t kMaxReply = 1 << 20;

}  // namespace

// A variable that is set but empty is treated like an unset one, in both lookups.
std::string DefaultDriverDir() {
  if (const char* dir = std::getenv("LH_VEXO2_DRIVER_DIR"); dir && *dir) return dir;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  return std::string(run && *run ? run : "/run") + "/lanterhold-serial-drivers";
}

DriverConnection::DriverConnection(std::string socketPath, std::chrono::milliseconds timeout)
    : path_(std::move(socketPath)), timeout_(timeout) {}

DriverConnection::~DriverConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool DriverConnection::Open() {
  // Calling it again on a live connection does nothing, so Request can use it to reconnect after a
  // dropped one.
  if (fd_ >= 0) return true;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs one byte for its terminator, which the copy below includes; a longer path is
  // refused instead of being cut to a different socket name.
  if (path_.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return false;
  }
  // Stored only once connected, so a non-negative fd_ means a connected socket and failed attempts
  // leave no descriptor behind.
  fd_ = fd;
  return true;
}

// The buffer is both request and answer, and is replaced only on success, so a failed caller still
// has what it sent. An error status from the driver leaves the connection open, because its reply
// has been read completely; transport errors close it, and the next request reconnects.
bool DriverConnection::Request(std::uint32_t code, std::vector<std::uint8_t>* buffer, int* error, std::size_t* needed) {
  if (fd_ < 0 && !Open()) {
    *error = errno ? errno : ENOTCONN;
    return false;
  }
  // After a transport failure the connection is dropped, so a late answer is never taken for
  // the next request's.
  auto drop = [&](int err) {
    *error = err;
    ::close(fd_);
    fd_ = -1;
    return false;
  };
  const std::vector<std::uint8_t> msg = EncodeControlMessage(code, *buffer);
  // MSG_NOSIGNAL turns a closed peer into an error return; without it the process would receive
  // SIGPIPE.
  if (::send(fd_, msg.data(), msg.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(msg.size())) return drop(errno);
  // The answer must come within the time-out; nothing the service sends extends it.
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  for (;;) {
    // Recomputed on each pass, so an interrupted poll resumes with the time that remains and not
    // with a full time-out. Fractions of a millisecond are cut off, so less than 1 ms left counts
    // as expired.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return drop(ETIMEDOUT);
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return drop(errno);
    if (r > 0) break;
  }
  std::vector<std::uint8_t> reply(kMaxReply);
  // MSG_TRUNC makes recv return the full length of the message even when it exceeds the buffer,
  // which is how an oversized reply is noticed below.
  const ssize_t n = ::recv(fd_, reply.data(), reply.size(), MSG_TRUNC);
  ControlFrame frame;
  if (n < 0) return drop(errno);
  // Zero bytes is taken as the service having closed the connection.
  if (n == 0) return drop(ECONNRESET);
  if (static_cast<std::size_t>(n) > reply.size() ||
      !DecodeControlFrame(reply.data(), static_cast<std::size_t>(n), &frame))
    return drop(EMSGSIZE);
  if (frame.first != 0) {
    *error = static_cast<int>(frame.first);
    // Here the second word is the size the driver asks for, not a count of returned bytes.
    if (needed && frame.first == kErrorInsufficientBuffer) *needed = frame.second;
    return false;
  }
  *buffer = std::move(frame.buffer);
  return true;
}

DriverServiceSource::DriverServiceSource(std::string socketPath) : conn_(std::move(socketPath)) {}

bool DriverServiceSource::Open() { return conn_.Open(); }

bool DriverServiceSource::QueryNames(std::size_t maxNames, std::vector<std::string>* names, int* error) {
  std::vector<std::uint8_t> buffer = BuildNamesRequest(maxNames);
  if (!conn_.Request(kPortRequestCode, &buffer, error)) return false;
  *names = ParseNamesReply(buffer);
  // The request has spare slots beyond maxNames, so the driver can return more names than the
  // caller asked for.
  if (names->size() > maxNames) names->resize(maxNames);
  return true;
}

StatsResult DriverServiceSource::QueryStats(const std::vector<std::string>& names, std::vector<RawPortStats>* stats,
                                            int* error) {
  // This size only grows, so once the driver has asked for more room, later polls ask for enough
  // at the first attempt.
  statsEntries_ = std::max(statsEntries_, names.size());
  std::vector<std::uint8_t> buffer = BuildStatsRequest(statsEntries_);
  std::size_t needed = 0;
  if (!conn_.Request(kPortRequestCode, &buffer, error, &needed)) {
    // A family with more ports than the names request had room for: grow to what the driver
    // asks for, within what one reply may hold, and ask once more.
    if (*error != static_cast<int>(kErrorInsufficientBuffer) || needed <= buffer.size() || needed + 8 > kMaxReply)
      return StatsResult::Failed;
    // For example, 2 names make a 96-byte request; if the driver needs 136 bytes, this gives 4
    // entries and the second request is exactly 136 bytes. There is no third attempt.
    statsEntries_ = StatsEntriesFor(needed);
    buffer = BuildStatsRequest(statsEntries_);
    if (!conn_.Request(kPortRequestCode, &buffer, error)) return StatsResult::Failed;
  }
  std::vector<RawPortStats> parsed;
  // Only the first names.size() entries are used, however many came back; entry i is taken to
  // belong to names[i], so the driver must report both in the same order.
  if (!ParseStatsReply(buffer, names.size(), &parsed)) {
    *error = static_cast<int>(kErrorInsufficientBuffer);
    return StatsResult::Failed;
  }
  // The table's rows point at these records: they are written in place, never replaced.
  if (stats->size() != parsed.size()) stats->resize(parsed.size());
  std::copy(parsed.begin(), parsed.end(), stats->begin());
  return StatsResult::Ok;
}

WmiServiceSource::WmiServiceSource(std::string socketPath) : path_(std::move(socketPath)) {}

bool WmiServiceSource::Query(std::string* text, int* error) {
  // Each query stands alone, as each WMI query connects and releases COM anew.
  DriverConnection conn(path_);
  if (!conn.Open()) {
    *error = errno;
    return false;
  }
  // Three lines: language, namespace, query text. The reply is plain text with no terminator,
  // hence the copy by length.
  const std::string q = std::string(kWmiLanguage) + "\n" + kWmiNamespace + "\n" + kWmiQuery;
  std::vector<std::uint8_t> buffer(q.begin(), q.end());
  if (!conn.Request(kWmiQueryCode, &buffer, error)) return false;
  text->assign(buffer.begin(), buffer.end());
  return true;
}

// A trial query: it holds nothing open afterwards, and a reachable service without instances still
// counts as a failure.
bool WmiServiceSource::Open() {
  std::string text;
  int error = 0;
  return Query(&text, &error) && !ParseWmiInstances(text).empty();
}

bool WmiServiceSource::QueryNames(std::size_t maxNames, std::vector<std::string>* names, int* error) {
  std::string text;
  if (!Query(&text, error)) return false;
  // Cleared only after the query succeeded, so a failure leaves the caller's list as it was.
  names->clear();
  for (const WmiInstance& in : ParseWmiInstances(text)) {
    if (names->size() >= maxNames) break;
    std::string name = WmiPortName(in);
    // A name that does not fit a slot is left out rather than cut into another port's name.
    if (name.empty() || name.size() > kPortNameMax) continue;
    names->push_back(std::move(name));
  }
  return true;
}

// A failed query also returns NoMatch, with *error set; when records arrive but none match, *error
// is not touched. The stats vector is not resized here, so the caller must size it beforehand.
StatsResult WmiServiceSource::QueryStats(const std::vector<std::string>& names, std::vector<RawPortStats>* stats,
                                         int* error) {
  std::string text;
  if (!Query(&text, error)) return StatsResult::NoMatch;
  std::size_t slot = 0;
  for (const WmiInstance& in : ParseWmiInstances(text)) {
    if (slot >= names.size() || slot >= stats->size()) break;
    // The slot advances only on a match, so both lists must be in the same order. With names A, C
    // and records A, B, C, record B is skipped and C lands in slot 1.
    if (WmiPortName(in) != names[slot]) continue;
    (*stats)[slot++] = WmiRawStats(in);
  }
  return slot > 0 ? StatsResult::Ok : StatsResult::NoMatch;
}

}  // namespace lh::vexo2
