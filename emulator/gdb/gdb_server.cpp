// The GDB stub's transport (see gdb_server.h). While the core runs, a watcher thread polls the
// client for Ctrl-C and the listener for newcomers; it is joined before the main thread touches
// the connection again, so the two never share state at the same time. What waits to be served
// is bounded: acknowledgements are not kept, resend requests in a row count once, at most
// kMaxPendingPackets packets wait while the core runs (more are dropped), and one reply is sent
// again at most kMaxResends times.
#include "gdb/gdb_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "gdb/gdb_session.h"
#include "gdb/rsp.h"

namespace quorvel::sim::gdb {

namespace {

constexpr std::size_t kMaxPendingPackets = 64;
constexpr int kMaxResends = 4;

class ServeLoop : public RunHooks {
 public:
  ServeLoop(DebugTarget& target, const TcpListener& listener, std::ostream& log,
            std::function<bool()> stop_requested)
      : target_(target),
        listener_(listener),
        log_(log),
        stop_requested_(std::move(stop_requested)),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wake_.valid()) {
      throw EndpointError("eventfd failed");
    }
  }

  ServeResult run(bool wait_for_debugger) {
    log_ << "gdb: listening on " << listener_.address() << ":" << listener_.port()
         << " (target remote :" << listener_.port() << ")\n";
    if (wait_for_debugger) {
      log_ << "gdb: the core waits for a debugger before its first instruction\n";
      while (!client_) {
        WaitReadable(listener_.fd(), wait_ms());
        if (stopping()) {
          return interrupted();
        }
        accept_pending(false);
      }
    }
    for (;;) {
      if (client_) {
        if (auto done = serve_client()) {
          return *done;
        }
        continue;
      }
      // No debugger: the machine runs freely, and a connection halts it.
      before_resume();
      const StopInfo stop = target_.resume();
      after_resume();
      if (stop.reason == HaltReason::Ended) {
        return {ServeResult::How::Ended, stop.exit_code, stop.message};
      }
      if (stop.reason == HaltReason::Fault && !client_) {
        return {ServeResult::How::Fault, stop.exit_code, stop.message};
      }
    }
  }

  void before_resume() override {
    std::uint64_t drain = 0;
    (void)!::read(wake_.get(), &drain, sizeof drain);  // a stale wake-up, if any
    watcher_ = std::thread([this] { watch(); });
  }

  void after_resume() override {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    watcher_.join();
    std::uint64_t drain = 0;
    (void)!::read(wake_.get(), &drain, sizeof drain);
  }

 private:
  int wait_ms() const { return stop_requested_ ? 200 : -1; }
  bool stopping() const { return stop_requested_ && stop_requested_(); }
  static ServeResult interrupted() { return {ServeResult::How::Ended, 130, "interrupted"}; }

  // Accepts every waiting connection: the first becomes the debugger, the rest are refused. A
  // debugger that arrives while the core runs halts it.
  void accept_pending(bool core_running) {
    std::string peer;
    while (auto fd = listener_.accept(&peer)) {
      if (client_ || client_lost_) {
        log_ << "gdb: refused a second debugger from " << peer
             << ": one is already connected (one debugger at a time)\n";
        continue;  // closing the socket tells the newcomer
      }
      log_ << "gdb: debugger connected from " << peer << "\n";
      client_ = std::move(*fd);
      session_ = std::make_unique<GdbSession>(target_, this);
      decoder_ = RspDecoder();
      pending_.clear();
      last_reply_.clear();
      if (core_running) {
        target_.request_halt();
      }
    }
  }

  // Runs on the watcher thread while the core runs.
  void watch() {
    for (;;) {
      std::array<pollfd, 3> fds{};
      fds[0] = {wake_.get(), POLLIN, 0};
      fds[1] = {listener_.fd(), POLLIN, 0};
      nfds_t count = 2;
      if (client_ && !client_lost_) {
        fds[2] = {client_->get(), POLLIN, 0};
        count = 3;
      }
      if (::poll(fds.data(), count, -1) < 0) {
        continue;
      }
      if ((fds[0].revents & POLLIN) != 0) {
        return;
      }
      if ((fds[1].revents & POLLIN) != 0) {
        accept_pending(true);
      }
      if (count == 3 && fds[2].revents != 0) {
        read_client(true);
      }
    }
  }

  // Reads what the client sent; Ctrl-C halts the core at once, the rest waits in pending_. While
  // the core is halted, what one read brings is served before the next read.
  void read_client(bool core_running) {
    std::array<std::uint8_t, 4096> buffer{};
    const ReadResult r = ReadSome(client_->get(), buffer);
    if (r.closed) {
      client_lost_ = true;
      return;
    }
    events_.clear();  // keeps its capacity: a flood costs no allocation per read
    decoder_.feed(std::span(buffer).first(r.count), events_);
    for (auto& event : events_) {
      switch (event.kind) {
        case RspEvent::Kind::Interrupt:
          target_.request_halt();
          break;
        case RspEvent::Kind::Ack:
          break;  // nothing to do: replies are sent again only when asked
        case RspEvent::Kind::Nack:
          if (pending_.empty() || pending_.back().kind != RspEvent::Kind::Nack) {
            pending_.push_back(std::move(event));
          }
          break;
        case RspEvent::Kind::Packet:
        case RspEvent::Kind::BadPacket:
          if (!core_running || pending_.size() < kMaxPendingPackets) {
            pending_.push_back(std::move(event));
          } else if (!dropped_) {
            dropped_ = true;
            log_ << "gdb: the debugger sent more packets than are served at once; dropped some\n";
          }
          break;
      }
    }
  }

  void drop_client(const char* why) {
    log_ << "gdb: debugger " << why << "; the machine runs on\n";
    if (session_) {
      session_->clear_breakpoints();
    }
    session_.reset();
    client_.reset();
    client_lost_ = false;
    pending_.clear();
  }

  void send(const std::string& packet) {
    last_reply_ = FramePacket(packet);
    resends_ = 0;
    if (!WriteAll(client_->get(), last_reply_)) {
      client_lost_ = true;
    }
  }

  void send_raw(std::string_view bytes) {
    if (!WriteAll(client_->get(), bytes)) {
      client_lost_ = true;
    }
  }

  // Serves the attached debugger until it leaves; a result when the whole serve ends.
  std::optional<ServeResult> serve_client() {
    while (client_) {
      if (client_lost_) {
        drop_client("disconnected");
        return std::nullopt;
      }
      if (pending_.empty()) {
        std::array<pollfd, 2> fds{};
        fds[0] = {client_->get(), POLLIN, 0};
        fds[1] = {listener_.fd(), POLLIN, 0};
        const int ready = ::poll(fds.data(), fds.size(), wait_ms());
        if (stopping()) {
          return interrupted();
        }
        if (ready < 0) {
          continue;
        }
        if ((fds[1].revents & POLLIN) != 0) {
          accept_pending(false);
        }
        if (fds[0].revents != 0) {
          read_client(false);
        }
        continue;
      }
      RspEvent event = std::move(pending_.front());
      pending_.pop_front();
      const bool acks = !session_->no_ack();
      switch (event.kind) {
        case RspEvent::Kind::Ack:
        case RspEvent::Kind::Interrupt:
          break;
        case RspEvent::Kind::Nack:
          if (!last_reply_.empty() && resends_ < kMaxResends) {
            ++resends_;
            send_raw(last_reply_);
          }
          break;
        case RspEvent::Kind::BadPacket:
          if (acks) {
            send_raw("-");
          }
          break;
        case RspEvent::Kind::Packet: {
          if (acks) {
            send_raw("+");
          }
          const SessionReply reply = session_->handle(event.payload);
          for (const auto& packet : reply.packets) {
            send(packet);
          }
          switch (reply.end) {
            case SessionEnd::None:
              break;
            case SessionEnd::Detached:
              drop_client("detached");
              return std::nullopt;
            case SessionEnd::Killed:
              log_ << "gdb: the debugger killed the machine\n";
              session_.reset();
              client_.reset();
              return ServeResult{ServeResult::How::Killed, 0, "killed by the debugger"};
            case SessionEnd::Ended:
              session_.reset();
              client_.reset();
              return ServeResult{ServeResult::How::Ended, reply.exit_code, reply.message};
          }
          break;
        }
      }
    }
    return std::nullopt;
  }

  DebugTarget& target_;
  const TcpListener& listener_;
  std::ostream& log_;
  std::function<bool()> stop_requested_;
  Fd wake_;
  std::thread watcher_;
  std::optional<Fd> client_;
  bool client_lost_ = false;
  std::unique_ptr<GdbSession> session_;
  RspDecoder decoder_;
  std::deque<RspEvent> pending_;
  std::vector<RspEvent> events_;  // of one read
  bool dropped_ = false;          // told the log that packets were dropped
  std::string last_reply_;
  int resends_ = 0;  // of last_reply_
};

}  // namespace

GdbServer::GdbServer(const std::string& bind_address, std::uint16_t port, std::ostream& log)
    : listener_(bind_address, port), log_(log) {}

ServeResult GdbServer::serve(DebugTarget& target, bool wait_for_debugger,
                             std::function<bool()> stop_requested) {
  ServeLoop loop(target, listener_, log_, std::move(stop_requested));
  return loop.run(wait_for_debugger);
}

}  // namespace quorvel::sim::gdb
