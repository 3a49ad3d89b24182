// Routes of the live view's server; see web_server.h for what is refused and why.
// Host checking defends against DNS rebinding (a foreign page reaching 127.0.0.1 under its own
// name); the Origin check stops another site's page from posting controls; the token stops
// other users of this machine, to whom 127.0.0.1 is as open as it is to the page.
// Connections are served by a queue of our own: a fixed set of workers, a count of what they
// hold, and a stream over the socket with a deadline for the whole request, so that slow or
// idle clients cannot take every worker.
#include "serve/web_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace quorvel::sim::serve {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto kKeepAlivePeriod = milliseconds(1000);
constexpr std::size_t kMaxBody = kMaxCsvBytes * 2 + 4096;  // csv rows, escaped as JSON
constexpr std::size_t kTokenBytes = 24;
constexpr auto kReadWait = milliseconds(2000);       // longest silence within a request
constexpr auto kRequestBudget = milliseconds(5000);  // a whole header and body
constexpr auto kWriteWait = milliseconds(5000);      // longest stall of a reader
constexpr auto kIdleWait = milliseconds(2000);       // a kept-alive connection between requests
constexpr std::size_t kRequestsPerConnection = 100;
constexpr int kListenBacklog = 256;
constexpr auto kSessionAnswer = milliseconds(3000);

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

// Hex of kTokenBytes from the kernel's random source.
std::string RandomToken() {
  std::array<unsigned char, kTokenBytes> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error("no random source for the API token");
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char byte : bytes) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

// Compares in a time that depends on the length only (every token has the same length).
bool SameSecret(std::string_view given, std::string_view secret) {
  if (given.size() != secret.size()) {
    return false;
  }
  unsigned difference = 0;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    difference |= static_cast<unsigned>(static_cast<unsigned char>(given[i])) ^
                  static_cast<unsigned>(static_cast<unsigned char>(secret[i]));
  }
  return difference == 0;
}

// The header lines of a request as they came, up to the blank line: the library keeps one of
// several equal headers and drops empty ones, which the checks must see.
class RawHead {
 public:
  static constexpr std::size_t kLimit = std::size_t{16} * 1024;

  void clear() {
    text_.clear();
    complete_ = false;
  }
  void add(const char* data, std::size_t size) {
    if (complete_) {
      return;
    }
    text_.append(data, std::min(size, kLimit - std::min(kLimit, text_.size())));
    complete_ = text_.find("\r\n\r\n") != std::string::npos ||
                text_.find("\n\n") != std::string::npos || text_.size() >= kLimit;
  }
  // The values (blanks trimmed) of every header line named `name`, in any letter case.
  std::vector<std::string> values(std::string_view name) const {
    std::vector<std::string> out;
    std::string_view rest = text_;
    bool request_line = true;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
      }
      if (request_line) {
        request_line = false;
        continue;
      }
      if (line.empty()) {
        break;
      }
      const auto colon = line.find(':');
      if (colon == std::string_view::npos || !SameName(Trim(line.substr(0, colon)), name)) {
        continue;
      }
      out.emplace_back(Trim(line.substr(colon + 1)));
    }
    return out;
  }

 private:
  static std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
      text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
      text.remove_suffix(1);
    }
    return text;
  }
  static bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  }

  std::string text_;
  bool complete_ = false;
};

// What the worker running a connection is doing with it, seen by the routes of its requests.
struct ConnectionRole {
  class ConnectionQueue* queue = nullptr;
  bool refused = false;           // over the bound: answered 503 without being read
  bool stream = false;            // moved to the event streams' budget
  const RawHead* head = nullptr;  // of the request being served
};
thread_local ConnectionRole* t_role = nullptr;

// Runs each accepted connection on a worker: at most kMaxConnections ordinary ones at a time
// plus kMaxStreams event streams; a connection beyond them is answered 503 and closed on the
// accepting thread, at once and without reading from it.
class ConnectionQueue final : public httplib::TaskQueue {
 public:
  ConnectionQueue() {
    for (int i = 0; i < kMaxConnections + kMaxStreams; ++i) {
      workers_.emplace_back([this] { work(); });
    }
  }
  ~ConnectionQueue() override { shutdown(); }
  ConnectionQueue(const ConnectionQueue&) = delete;
  ConnectionQueue& operator=(const ConnectionQueue&) = delete;

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    if (admitted_ >= kMaxConnections) {
      lock.unlock();
      Run(fn, this, true);
      return;
    }
    ++admitted_;
    jobs_.push_back(std::move(fn));
    wake_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) {
      if (worker.joinable()) {
        worker.join();
      }
    }
  }

  // The current connection becomes an event stream: it leaves the ordinary count (false when
  // the streams' budget is spent; it then stays ordinary).
  static void BecomeStream() {
    ConnectionRole* role = t_role;
    if (role == nullptr || role->queue == nullptr || role->stream || role->refused) {
      return;
    }
    ConnectionQueue& queue = *role->queue;
    std::lock_guard lock(queue.mutex_);
    if (queue.streams_ < kMaxStreams) {
      ++queue.streams_;
      --queue.admitted_;
      role->stream = true;
    }
  }

  static bool Refused() { return t_role != nullptr && t_role->refused; }
  static void SetHead(const RawHead* head) {
    if (t_role != nullptr) {
      t_role->head = head;
    }
  }
  static const RawHead* Head() { return t_role != nullptr ? t_role->head : nullptr; }

 private:
  static void Run(const std::function<void()>& fn, ConnectionQueue* queue, bool refused) {
    ConnectionRole role{queue, refused, false, nullptr};
    t_role = &role;
    fn();
    t_role = nullptr;
    if (!refused) {
      std::lock_guard lock(queue->mutex_);
      if (role.stream) {
        --queue->streams_;
      } else {
        --queue->admitted_;
      }
    }
  }

  void work() {
    while (true) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) {
          return;  // stopping, and every accepted socket has been closed
        }
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      Run(fn, this, false);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  int admitted_ = 0;  // ordinary connections queued or served
  int streams_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// A connection's socket with bounded waits: each read waits at most kReadWait, and every read
// of one request together at most its budget (so a byte every second cannot hold a worker).
class DeadlineStream final : public httplib::Stream {
 public:
  explicit DeadlineStream(socket_t sock) : sock_(sock) {}

  void start_request(milliseconds budget) {
    deadline_ = Clock::now() + budget;
    head_.clear();
  }
  const RawHead& head() const { return head_; }

  // Waits up to `wait` (and the request's deadline) for something to read.
  bool wait_readable(milliseconds wait) const {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
    return Poll(POLLIN, std::min(wait, left));
  }

  bool is_readable() const override { return wait_readable(kReadWait); }
  bool is_writable() const override { return Poll(POLLOUT, kWriteWait); }

  ssize_t read(char* ptr, std::size_t size) override {
    if (!is_readable()) {
      return -1;
    }
    const ssize_t got = recv(sock_, ptr, size, 0);
    if (got > 0) {
      head_.add(ptr, static_cast<std::size_t>(got));
    }
    return got;
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (!is_writable()) {
      return -1;
    }
    return send(sock_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(getsockname, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  bool Poll(short events, milliseconds wait) const {
    if (wait.count() <= 0) {
      return false;
    }
    pollfd entry{sock_, events, 0};
    int ready = 0;
    do {
      ready = poll(&entry, 1, static_cast<int>(wait.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
  }

  void Address(int (*query)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    char text[INET_ADDRSTRLEN] = "";
    if (query(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sin_family == AF_INET &&
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr) {
      ip = text;
      port = ntohs(address.sin_port);
    }
  }

  socket_t sock_;
  Clock::time_point deadline_ = Clock::now() + kRequestBudget;
  RawHead head_;
};

// The library's server with our connection loop: requests are read through a DeadlineStream,
// and a refused connection gets one short try.
class BoundedServer final : public httplib::Server {
 public:
  BoundedServer() {
    new_task_queue = [] { return new ConnectionQueue; };  // the library owns and deletes it
  }

  // The library listens with a backlog of 5; a burst of connections beyond it would wait for
  // the client's SYN to be sent again (a second or more) instead of being answered.
  void widen_backlog() {
    if (svr_sock_ != INVALID_SOCKET) {
      ::listen(svr_sock_, kListenBacklog);
    }
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    if (ConnectionQueue::Refused()) {
      RefuseAndClose(sock);
      return false;
    }
    DeadlineStream stream(sock);
    ConnectionQueue::SetHead(&stream.head());
    bool ok = false;
    for (std::size_t n = 0; n < kRequestsPerConnection; ++n) {
      stream.start_request(kRequestBudget);
      if (svr_sock_ == INVALID_SOCKET || !stream.wait_readable(n == 0 ? kReadWait : kIdleWait)) {
        break;
      }
      bool closed = false;
      ok = process_request(stream, n + 1 == kRequestsPerConnection, closed, nullptr);
      if (!ok || closed) {
        break;
      }
    }
    ConnectionQueue::SetHead(nullptr);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }

  // Answers without waiting for the request; what the client already sent is read away first,
  // so that the close does not reset the connection before the answer is read.
  static void RefuseAndClose(socket_t sock) {
    static const std::string kAnswer = [] {
      const std::string body =
          nlohmann::json{{"ok", false},
                         {"error", Join({"too many connections: this server serves ",
                                         std::to_string(kMaxConnections), " at once (and ",
                                         std::to_string(kMaxStreams),
                                         " event streams); close some and try again"})}}
              .dump();
      return Join(
          {"HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
           "Connection: close\r\nContent-Length: ",
           std::to_string(body.size()), "\r\n\r\n", body});
    }();
    std::array<char, 4096> sink{};
    for (int i = 0; i < 16 && recv(sock, sink.data(), sink.size(), MSG_DONTWAIT) > 0; ++i) {
    }
    [[maybe_unused]] const ssize_t sent =
        send(sock, kAnswer.data(), kAnswer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(sock, SHUT_WR);
    for (int i = 0; i < 16 && recv(sock, sink.data(), sink.size(), MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(sock);
  }
};

}  // namespace

WebServer::WebServer(Session& session, EventHub& hub, AssetStore assets, InputParser parse_csv)
    : session_(session),
      hub_(hub),
      assets_(std::move(assets)),
      parse_csv_(std::move(parse_csv)),
      token_(RandomToken()),
      server_(std::make_unique<BoundedServer>()) {
  server_->set_payload_max_length(kMaxBody);
  // The library's default adds SO_REUSEPORT, which lets a second process listen on the same
  // port and take part of the connections. SO_REUSEADDR alone still allows a quick restart.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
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
  static_cast<BoundedServer&>(*server_).widen_backlog();
  return true;
}

std::string WebServer::url() const {
  return Join({"http://", kListenAddress, ":", std::to_string(port_), "/?token=", token_});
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

bool WebServer::token_matches(const httplib::Request& req) const {
  if (req.get_header_value_count(kTokenHeader) == 1) {
    return SameSecret(req.get_header_value(kTokenHeader), token_);
  }
  return req.get_header_value_count(kTokenHeader) == 0 && req.get_param_value_count("token") == 1 &&
         SameSecret(req.get_param_value("token"), token_);
}

void WebServer::routes() {
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Counted from the request as sent: the library merges equal headers and drops empty ones.
    const RawHead* head = ConnectionQueue::Head();
    const auto hosts = head != nullptr ? head->values("Host")
                                       : std::vector<std::string>{req.get_header_value("Host")};
    if (hosts.size() != 1 || !host_allowed(hosts.front())) {
      Refuse(res, 403, "this server answers only to its own address, in one Host header");
      return httplib::Server::HandlerResponse::Handled;
    }
    auto origins = head != nullptr ? head->values("Origin") : std::vector<std::string>{};
    if (head == nullptr && req.has_header("Origin")) {
      origins.push_back(req.get_header_value("Origin"));
    }
    if (origins.size() > 1 || (origins.size() == 1 && !host_allowed(OriginHost(origins[0])))) {
      Refuse(res, 403, "requests are taken only from this server's own page, in one Origin header");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path.rfind("/api/", 0) == 0 && !token_matches(req)) {
      Refuse(res, 403,
             "the API needs this run's token: open the address the server printed "
             "(http://127.0.0.1:PORT/?token=...)");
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
    ConnectionQueue::BecomeStream();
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
    ControlResult result = ParseControl(req.body, session_.parser(), parse_csv_);
    if (!result.ok()) {
      Refuse(res, 400, result.error());
      return;
    }
    Command command = std::get<Command>(std::move(result.value));
    // UART bytes and button presses are answered with what the board did with them.
    std::future<bool> taken;
    int refused_status = 0;
    std::string refused_why;
    std::string late_why = "the emulator did not take the bytes in time; try again";
    if (auto* uart = std::get_if<UartCommand>(&command)) {
      uart->taken = std::make_shared<std::promise<bool>>();
      taken = uart->taken->get_future();
      refused_status = 429;
      refused_why = Join({"UART0 receive queue is full (", std::to_string(kUartReceiveQueueBytes),
                          " bytes wait for the firmware to read them): nothing of this message "
                          "was sent; try again once the board runs"});
    } else if (auto* press = std::get_if<PressCommand>(&command)) {
      press->taken = std::make_shared<std::promise<bool>>();
      taken = press->taken->get_future();
      late_why = "the emulator did not take the press in time; try again";
      refused_status = 409;
      refused_why = Join({"the board has no button ", press->button,
                          " (serve --board launchpad has SW1 and SW2)"});
    }
    session_.submit(std::move(command));
    if (taken.valid()) {
      bool accepted = false;
      try {
        if (taken.wait_for(kSessionAnswer) != std::future_status::ready) {
          Refuse(res, 503, late_why);
          return;
        }
        accepted = taken.get();
      } catch (const std::future_error&) {
        Refuse(res, 503, "the emulator is stopping");
        return;
      }
      if (!accepted) {
        Refuse(res, refused_status, refused_why);
        return;
      }
    }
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
