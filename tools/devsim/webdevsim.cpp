// webdevsim: the /goforms web interfaces of simulated device servers, each on its own address
// (HTTP on port 80, or HTTPS on 443 for a secured device, with a self-signed certificate made
// at start). One JSON line per request in the log.
#include "sim_common.hpp"
#include "websim.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using devsim::web::WebDevice;

struct Options {
  std::vector<devsim::web::WebDeviceSpec> devices;
  std::string logPath;
  std::string readyFile;
  // The ports are shared by all devices, so two with the same security setting need different
  // addresses.
  int httpPort = 80;
  int httpsPort = 443;
};

// Guards logFile, which request handlers of all servers write to from their own threads.
std::mutex logMutex;
FILE* logFile = nullptr;

void Log(const std::string& line) {
  std::lock_guard lock(logMutex);
  if (!logFile) return;
  std::fputs(line.c_str(), logFile);
  std::fputc('\n', logFile);
  // Flushed for each line, so a test can read a request's entry while the simulator is still
  // running.
  std::fflush(logFile);
}

// A throw-away self-signed certificate, as a device makes for itself.
struct SelfSigned {
  // Both are owned here. The free functions accept null, so a Make that stopped halfway is cleaned
  // up as well.
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  bool Make(const std::string& commonName) {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    if (!key || !cert) return false;
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Starting an hour in the past lets a client whose clock is somewhat behind accept the
    // certificate; it runs for 365 days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
    // The certificate takes its own reference to the key, so the destructor still has to free
    // both.
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    // Issuer equal to subject is what makes it self-signed, so the subject must be complete before
    // it is copied.
    X509_set_issuer_name(cert, name);
    // Signing comes last because the signature covers all the fields set above. The result is the
    // signature's length, or zero on failure.
    return X509_sign(cert, key, EVP_sha256()) > 0;
  }
};

// Registers the handlers but does not listen. They hold the shared pointer, which keeps the device
// alive as long as its server.
void Serve(httplib::Server& svr, std::shared_ptr<WebDevice> device, bool secure) {
  // Two workers for each device: a slow or dripping reply occupies one of them while the other can
  // still answer. The server deletes the pool.
  svr.new_task_queue = [] { return new httplib::ThreadPool(2); };
  // Headers and body go out in separate writes: without this, Nagle and the client's delayed
  // acknowledgement add up to 40 ms to every reply.
  svr.set_tcp_nodelay(true);
  auto handler = [device, secure](const httplib::Request& req, httplib::Response& res) {
    const auto start = std::chrono::steady_clock::now();
    devsim::web::WebRequest rq;
    rq.verb = req.method;
    // The raw target is split at the first "?": "/goforms/a?x=1" gives path "/goforms/a" and query
    // "x=1". Without one, substr takes the whole text and the query stays empty.
    const size_t q = req.target.find('?');
    rq.path = req.target.substr(0, q);
    if (q != std::string::npos) rq.query = req.target.substr(q + 1);
    rq.body = req.body;
    const devsim::web::WebReply reply = device->Handle(rq);
    // Taken before the slowMs wait, so the logged time is the device's own work, and the line is
    // written before the client has its reply.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    Log(devsim::web::LogLine(device->Spec().address, secure, rq, reply, static_cast<std::uint64_t>(us.count())));
    if (device->Spec().faults.slowMs)
      std::this_thread::sleep_for(std::chrono::milliseconds(device->Spec().faults.slowMs));
    res.status = reply.status;
    // A client needs this challenge to know that Basic credentials are wanted, and for which
    // realm.
    if (reply.status == 401)
      res.set_header("WWW-Authenticate", std::string("Basic realm=\"") + devsim::web::kLoginRealm + "\"");
    if (!device->Drips(rq)) {
      res.set_content(reply.body, "text/html");
      return;
    }
    // The headers at once, then the body a byte at a time: the reply keeps moving, so only a
    // deadline on the whole of it ends it early.
    const auto every = std::chrono::milliseconds(device->Spec().faults.dripMs);
    // The server calls the provider again with a growing offset until the full size is sent: 200
    // bytes at a dripMs of 50 take about 10 seconds. The body is copied into the lambda because
    // reply is gone by then. Returning false on a stop request cuts the reply short, so shutdown
    // does not wait for the rest.
    res.set_content_provider(reply.body.size(), "text/html",
                             [body = reply.body, every](size_t offset, size_t, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(every);
                               return !devsim::StopRequested() && sink.write(body.data() + offset, 1);
                             });
  };
  // One handler takes every path, so which pages exist is decided by WebDevice.
  svr.Get(".*", handler);
  svr.Post(".*", handler);
  svr.Put(".*", handler);
}

int Usage() {
  std::cerr << "usage: webdevsim --device \"address=A;version=V;ports=N;secure=0|1;...\"... [--devices-file F]\n"
               "                 [--log FILE] [--ready-file FILE] [--http-port N] [--https-port N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  auto pairs = devsim::OptionPairs(argc, argv);
  if (!pairs) return Usage();
  Options o;
  auto addSpec = [&](const std::string& text) {
    std::string error;
    auto spec = devsim::web::ParseWebDeviceSpec(text, &error);
    if (!spec) {
      std::cerr << "webdevsim: " << error << " in \"" << text << "\"\n";
      return false;
    }
    o.devices.push_back(*spec);
    return true;
  };
  // Servers are made after this loop, so a port option applies to all devices, even those named
  // before it.
  for (const auto& [k, v] : *pairs) {
    if (k == "--device") {
      if (!addSpec(v)) return 2;
    } else if (k == "--devices-file") {
      std::ifstream in(v);
      if (!in) {
        std::cerr << "webdevsim: cannot read " << v << "\n";
        return 2;
      }
      for (std::string line; std::getline(in, line);) {
        const auto t = devsim::Trim(line);
        // Blank lines and lines starting with "#" are skipped; the first bad spec ends the
        // program.
        if (t.empty() || t[0] == '#') continue;
        if (!addSpec(std::string(t))) return 2;
      }
    } else if (k == "--log") {
      o.logPath = v;
    } else if (k == "--ready-file") {
      o.readyFile = v;
    } else if (k == "--http-port" || k == "--https-port") {
      auto n = devsim::ParseNumber(v, 65535);
      // Port 0 is refused because bind would then choose a free port that no client knows.
      if (!n || *n == 0) return Usage();
      (k == "--http-port" ? o.httpPort : o.httpsPort) = static_cast<int>(*n);
    } else {
      return Usage();
    }
  }
  if (o.devices.empty()) return Usage();
  if (!o.logPath.empty()) {
    logFile = std::fopen(o.logPath.c_str(), "a");
    if (!logFile) {
      std::cerr << "webdevsim: cannot open " << o.logPath << "\n";
      return 1;
    }
  }
  devsim::StopOnSignals();

  std::vector<std::unique_ptr<httplib::Server>> servers;
  std::vector<std::unique_ptr<SelfSigned>> certs;
  for (const auto& spec : o.devices) {
    // With no socket opened for this device, the system itself turns its connections away.
    if (spec.faults.refuse) continue;
    auto device = std::make_shared<WebDevice>(spec);
    std::unique_ptr<httplib::Server> svr;
    if (spec.secure) {
      auto cert = std::make_unique<SelfSigned>();
      if (!cert->Make(spec.address)) {
        std::cerr << "webdevsim: cannot make a certificate\n";
        return 1;
      }
      svr = std::make_unique<httplib::SSLServer>(cert->cert, cert->key);
      certs.push_back(std::move(cert));
    } else {
      svr = std::make_unique<httplib::Server>();
    }
    // The handlers are in place before any thread starts to serve.
    Serve(*svr, device, spec.secure);
    const int port = spec.secure ? o.httpsPort : o.httpPort;
    // Binding in the main thread lets a taken address end the program with status 1 before any
    // thread runs or the ready file appears.
    if (!svr->bind_to_port(spec.address, port)) {
      std::cerr << "webdevsim: cannot listen on " << spec.address << ":" << port << "\n";
      return 1;
    }
    servers.push_back(std::move(svr));
  }
  std::vector<std::thread> threads;
  // The threads use plain pointers, so servers must keep its elements until the joins below are
  // done.
  for (auto& svr : servers) threads.emplace_back([s = svr.get()] { s->listen_after_bind(); });
  // The sockets listen from bind_to_port on: a client that comes now waits in the backlog.
  if (!o.readyFile.empty()) devsim::WriteReadyFile(o.readyFile);
  while (!devsim::StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // All servers are stopped before the first join, since listen_after_bind returns only once its
  // server stops.
  for (auto& svr : servers) svr->stop();
  for (auto& t : threads) t.join();
  // Closed after the joins, because a handler still running could write to the log.
  if (logFile) std::fclose(logFile);
  return 0;
}
