// The local web server of the live view: the page's files, an event stream (Server-Sent
// Events) of the session's frames, the state as JSON, and a control endpoint taking JSON.
// Invariants: it listens on 127.0.0.1 only; a request whose Host is not this server's own
// address, or a control POST from a foreign Origin, is refused before any route runs; only
// paths of the asset store are served.
#ifndef QUORVEL_EMULATOR_SERVE_WEB_SERVER_H
#define QUORVEL_EMULATOR_SERVE_WEB_SERVER_H

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "serve/assets.h"
#include "serve/event_hub.h"
#include "serve/session.h"

namespace httplib {
class Server;
}

namespace quorvel::sim::serve {

inline constexpr const char* kListenAddress = "127.0.0.1";

class WebServer {
 public:
  WebServer(Session& session, EventHub& hub, AssetStore assets);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds 127.0.0.1:port (0: any free port); false with `error` when the port is taken.
  bool bind(int port, std::string& error);
  int port() const { return port_; }
  std::string url() const;
  // Serves on a thread of its own until stop(); call after bind(). Returns once the server
  // takes connections (so that a stop() right after it cannot be missed). `ended` runs on that
  // thread when serving ends, whatever the reason.
  void start(std::function<void()> ended = {});
  void stop();

 private:
  bool host_allowed(const std::string& host) const;
  void routes();

  Session& session_;
  EventHub& hub_;
  AssetStore assets_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> ended_ = false;
};

}  // namespace quorvel::sim::serve

#endif
