// Routes of the live view's server; see web_server.h for what is refused and why.
// Host checking defends against DNS rebinding (a foreign page reaching 127.0.0.1 under its own
// name); the Origin check stops another site's page from posting controls.
#include "serve/web_server.h"

#include <httplib.h>

#include <chrono>

namespace quorvel::sim::serve {
namespace {

constexpr auto kKeepAlivePeriod = std::chrono::milliseconds(1000);
constexpr std::size_t kMaxBody = std::size_t{16} * 1024;

void Security(httplib::Response& res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Content-Security-Policy",
                 "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
  res.set_header("Referrer-Policy", "no-referrer");
}

void Refuse(httplib::Response& res, int status, const std::string& why) {
  res.status = status;
  Security(res);
  res.set_content(nlohmann::json{{"ok", false}, {"error", why}}.dump(), "application/json");
}

// Concatenation without `const char* + std::string`, on which GCC 12 at -O3 gives a false
// -Wrestrict (GCC bug 105329).
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto part : parts) {
    out += part;
  }
  return out;
}

// "http://127.0.0.1:8736" -> "127.0.0.1:8736"; anything that is not plain http -> "".
std::string OriginHost(const std::string& origin) {
  static constexpr std::string_view kScheme = "http://";
  if (origin.rfind(kScheme, 0) != 0) {
    return {};
  }
  return origin.substr(kScheme.size());
}

}  // namespace

WebServer::WebServer(Session& session, EventHub& hub, AssetStore assets)
    : session_(session),
      hub_(hub),
      assets_(std::move(assets)),
      server_(std::make_unique<httplib::Server>()) {
  server_->set_payload_max_length(kMaxBody);
  // The library's default adds SO_REUSEPORT, which lets a second process listen on the same
  // port and take part of the connections. SO_REUSEADDR alone still allows a quick restart.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Each open connection holds a worker thread: let idle keep-alive connections go soon, so
  // that the event streams never starve the controls.
  server_->set_keep_alive_timeout(2);
  routes();
}

WebServer::~WebServer() { stop(); }

bool WebServer::bind(int port, std::string& error) {
  if (port == 0) {
    port_ = server_->bind_to_any_port(kListenAddress);
  } else {
    port_ = server_->bind_to_port(kListenAddress, port) ? port : -1;
  }
  if (port_ <= 0) {
    error = Join({"cannot listen on ", kListenAddress, ":", std::to_string(port), " (in use?)"});
    return false;
  }
  return true;
}

std::string WebServer::url() const {
  return Join({"http://", kListenAddress, ":", std::to_string(port_), "/"});
}

void WebServer::start(std::function<void()> ended) {
  thread_ = std::thread([this, ended = std::move(ended)] {
    server_->listen_after_bind();
    ended_ = true;
    if (ended) {
      ended();
    }
  });
  // The library's stop() does nothing until its loop runs: wait for that.
  while (!server_->is_running() && !ended_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void WebServer::stop() {
  hub_.close();  // ends every event stream, so their threads come back
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

bool WebServer::host_allowed(const std::string& host) const {
  const std::string port_text = std::to_string(port_);
  return host == Join({kListenAddress, ":", port_text}) || host == Join({"localhost:", port_text});
}

void WebServer::routes() {
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!host_allowed(req.get_header_value("Host"))) {
      Refuse(res, 403, "this server answers only to its own address");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.has_header("Origin") &&
        !host_allowed(OriginHost(req.get_header_value("Origin")))) {
      Refuse(res, 403, "controls are taken only from this server's own page");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server_->Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
    Security(res);
    res.set_header("Cache-Control", "no-store");
    res.set_content(session_.state().dump(), "application/json");
  });

  server_->Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
    auto subscription = hub_.subscribe();
    if (!subscription) {
      Refuse(res, 503, "too many open views; close one and reload");
      return;
    }
    Security(res);
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream", [subscription](std::size_t, httplib::DataSink& sink) {
          if (auto frame = subscription->next(kKeepAlivePeriod)) {
            const std::string message = Join({"data: ", *frame, "\n\n"});
            return sink.write(message.data(), message.size());
          }
          if (subscription->closed()) {
            sink.done();
            return true;
          }
          static constexpr char kKeepAlive[] = ": keep-alive\n\n";
          return sink.write(kKeepAlive, sizeof kKeepAlive - 1);
        });
  });

  server_->Post("/api/control", [this](const httplib::Request& req, httplib::Response& res) {
    ControlResult result = ParseControl(req.body, session_.parser());
    if (!result.ok()) {
      Refuse(res, 400, result.error());
      return;
    }
    session_.submit(std::get<Command>(std::move(result.value)));
    Security(res);
    res.set_content(R"({"ok":true})", "application/json");
  });

  server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    const Asset* asset = assets_.find(req.path);
    if (asset == nullptr) {
      Refuse(res, 404, "no such file");
      return;
    }
    Security(res);
    res.set_content(asset->content, asset->mime);
  });

  server_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) {
      Security(res);
      res.set_content(nlohmann::json{{"ok", false}, {"error", "refused"}}.dump(),
                      "application/json");
    }
  });
}

}  // namespace quorvel::sim::serve
