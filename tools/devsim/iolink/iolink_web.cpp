/*
 * Builds the web API state of simulated masters and answers requests against it. Add turns a
 * Master into ready texts stored under its address. Handle and Firmware look the address up, let a
 * configured fault take over, and only then read or change the state; Snapshot hands out a copy.
 * Requests can come from several server threads, so the map is touched only under mutex_. An
 * address that has not been added gets a 404.
 */
#include "iolink_web.hpp"

#include <cstdio>
#include <string>

namespace devsim::iolink {
namespace {

// Six two-digit pairs and five colons make 17 characters plus the terminator, which fits.
std::string MacText(const std::array<std::uint8_t, 6>& mac) {
  char text[24];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

// Every port the master has, odd ones in IO-Link mode and even ones as digital inputs.
std::string DefaultConfig(const Master& m) {
  std::string ports;
  for (int p = 1; p <= m.ports; ++p) {
    // The last entry gets no comma: with three ports, entries 1 and 2 end in one and entry 3 does
    // not. Zero ports leave the list empty.
    ports += "    { \"port\": " + std::to_string(p) + ", \"mode\": \"" + (p % 2 ? "IO-Link" : "DI") + "\" }" +
             (p < m.ports ? ",\n" : "\n");
  }
  return "// Jaxter IO-Link master configuration\n"
         "// serial number " +
         m.id +
         "\n"
         "{\n"
         "  \"deviceName\": \"" +
         m.text +
         "\",\n"
         "  \"model\": \"" +
         m.model +
         "\",\n"
         "  \"ports\": [\n" +
         ports +
         "  ]\n"
         "}\n";
}

// Leaves the object open after a trailing comma; Handle appends the locator state and the counters
// and closes it.
std::string StatusHead(const Master& m) {
  return "// Jaxter IO-Link master status\n"
         "// serial number " +
         m.id +
         "\n"
         "{\n"
         "  \"softwareVersion\": \"" +
         m.version +
         "\",\n"
         "  \"macAddress\": \"" +
         MacText(m.mac) + "\",\n";
}

WebReply Text(std::string body) {
  WebReply r;
  r.body = std::move(body);
  return r;
}

WebReply NotFound() {
  WebReply r;
  r.status = 404;
  r.contentType = "text/html";
  r.body = "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head><body>Not Found</body></html>\n";
  return r;
}

}  // namespace

// Builds the entry before taking the lock, so requests wait only for the insertion. A second
// master with the same current address replaces the first.
void WebApi::Add(const Master& master) {
  WebMaster w;
  w.id = master.id;
  w.defaultConfig = DefaultConfig(master);
  w.config = w.defaultConfig;
  w.statusHead = StatusHead(master);
  w.fault = master.webFault;
  w.faultPath = master.webFaultPath;
  w.faultMethod = master.webFaultMethod;
  std::lock_guard<std::mutex> lock(mutex_);
  byAddress_[FormatAddress(master.current.address)] = std::move(w);
}

bool WebApi::Serves(const std::string& address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return byAddress_.count(address) != 0;
}

bool WebApi::IsFirmwarePath(const std::string& path) {
  return path == "/api/firmware/package" || path == "/api/firmware/image/apps" ||
         path == "/api/firmware/image/U-Boot-Code" || path == "/api/firmware/image/uImage-Primary";
}

// Each non-empty filter must match, and an empty one matches anything: with a faultPath but no
// faultMethod, both GET and POST of that path fail. On false, *reply is left untouched.
bool WebApi::Faulted(const WebMaster& m, const std::string& method, const std::string& path, WebReply* reply) {
  if (m.fault.empty() || (!m.faultPath.empty() && m.faultPath != path) ||
      (!m.faultMethod.empty() && m.faultMethod != method))
    return false;
  *reply = {};
  // Another non-empty fault, such as "empty", keeps the default reply: status 200 with no body.
  if (m.fault == "html") {
    // A master's error page: HTML where data was asked for.
    reply->status = 500;
    reply->contentType = "text/html";
    reply->body = "<!DOCTYPE html>\n<html><body><h1>Internal error</h1></body></html>\n";
  }
  return true;
}

WebReply WebApi::Handle(const std::string& address, const std::string& method, const std::string& path,
                        const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = byAddress_.find(address);
  if (it == byAddress_.end()) return NotFound();
  WebMaster& m = it->second;
  WebReply fault;
  // Comes before the routing, so a faulted write or reset leaves the state as it was.
  if (Faulted(m, method, path, &fault)) return fault;

  if (path == "/api/config/data" && method == "GET") return Text(m.config);
  if (path == "/api/config/data" && method == "POST") {
    // The upload's first request comes without a body; it changes nothing.
    if (body.empty()) return Text("ready\n");
    m.config = body;
    ++m.configWrites;
    return Text("saved\n");
  }
  if (path == "/api/status/data" && method == "GET") {
    return Text(m.statusHead + "  \"locator\": \"" + (m.locator ? "on" : "off") + "\",\n  \"configWrites\": " +
                std::to_string(m.configWrites) + ",\n  \"factoryResets\": " + std::to_string(m.clears) + "\n}\n");
  }
  // Restores only the configuration; configWrites and the locator keep their values.
  if (path == "/api/config/clear" && method == "GET") {
    m.config = m.defaultConfig;
    ++m.clears;
    return Text("cleared\n");
  }
  if (path == "/api/action/identify" && method == "PUT") {
    // The comparison is exact: "on" followed by a newline gets a 400 and leaves the locator alone.
    if (body != "on" && body != "off") {
      WebReply r = Text("");
      r.status = 400;
      return r;
    }
    m.locator = body == "on";
    return Text(body + "\n");
  }
  if (path == "/api/action/identify" && method == "GET") return Text(m.locator ? "on\n" : "off\n");
  if (IsFirmwarePath(path) && method == "PUT") return Text("ready\n");  // the bodiless first request
  return NotFound();
}

WebReply WebApi::Firmware(const std::string& address, const std::string& path, std::uint64_t size,
                          const std::string& sha256) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = byAddress_.find(address);
  if (it == byAddress_.end() || !IsFirmwarePath(path)) return NotFound();
  WebMaster& m = it->second;
  WebReply fault;
  // No verb is passed in, so the fault's method filter is matched against PUT, the verb Handle
  // expects on firmware paths.
  if (Faulted(m, "PUT", path, &fault)) return fault;
  m.firmware.push_back({path, size, sha256});
  return Text("firmware stored: " + std::to_string(size) + " bytes\n");
}

bool WebApi::Snapshot(const std::string& address, WebMaster* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = byAddress_.find(address);
  if (it == byAddress_.end()) return false;
  *out = it->second;
  return true;
}

}  // namespace devsim::iolink
