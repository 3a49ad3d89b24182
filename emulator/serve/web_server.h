// The local web server of the live view: the page's files, an event stream (Server-Sent
// Events) of the session's frames, the state as JSON, and a control endpoint taking JSON.
// Invariants: it listens on 127.0.0.1 only; a request with other than one Host naming this
// server, or with an Origin that is not this server's own (several, or an empty one), is
// refused before any route runs; every /api/ call carries this run's random token; only paths
// of the asset store are served; at most kMaxConnections requests are served at once (event
// streams have their own kMaxStreams), and a connection beyond them is answered 503 at once;
// a request must arrive whole within a few seconds.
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
struct Request;
}  // namespace httplib

namespace quorvel::sim::serve {

inline constexpr const char* kListenAddress = "127.0.0.1";
// The page sends the token in this header; an event stream (EventSource cannot set headers)
// sends it as the query parameter "token", which the page reads from its own address.
inline constexpr const char* kTokenHeader = "X-Quorvel-Token";
inline constexpr int kMaxConnections = 64;
inline constexpr int kMaxStreams = 4;

class WebServer {
 public:
  // `parse_csv` reads the rows of a csv file sent by the page (none: such input is refused).
  WebServer(Session& session, EventHub& hub, AssetStore assets, InputParser parse_csv = {});
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds 127.0.0.1:port (0: any free port); false with `error` when the port is taken.
  bool bind(int port, std::string& error);
  int port() const { return port_; }
  // This run's secret for the API, fresh from the kernel's random source at construction.
  const std::string& token() const { return token_; }
  // "http://127.0.0.1:PORT/?token=...": the page's address, with the token it passes on.
  std::string url() const;
  // Serves on a thread of its own until stop(); call after bind(). Returns once the server
  // takes connections (so that a stop() right after it cannot be missed). `ended` runs on that
  // thread when serving ends, whatever the reason.
  void start(std::function<void()> ended = {});
  void stop();

 private:
  bool host_allowed(const std::string& host) const;
  bool token_matches(const httplib::Request& req) const;
  void routes();

  Session& session_;
  EventHub& hub_;
  AssetStore assets_;
  InputParser parse_csv_;
  std::string token_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> ended_ = false;
};

}  // namespace quorvel::sim::serve

#endif
