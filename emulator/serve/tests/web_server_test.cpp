// The server over a paused session on the fake board: it binds 127.0.0.1 only, refuses foreign
// Host and Origin headers and paths outside the assets, and answers malformed controls with an
// error that changes nothing.
#include "serve/web_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "serve/tests/fake_board.h"

namespace quorvel::sim::serve {
namespace {

// Exercises a real WebServer over a loopback socket: an httplib client sends requests, the
// server's routes submit commands to a Session, and the Session runs a FakeBoard. The session
// starts paused, so a change in its state points to a control that got through. Tests check the
// HTTP status first, then call sync() before they read state(), because a command is submitted
// before it is applied. The members refer to one another, so the order in which they are declared,
// started and stopped matters.
class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionOptions options;
    options.running = false;
    options.input_setting = "1.5";
    session_ = std::make_unique<Session>(
        [this](MachineListener& listener) {
          // The session takes ownership of the board; board_ is a borrowed pointer that each new
          // call of the factory overwrites.
          auto board = std::make_unique<testing::FakeBoard>(listener);
          board_ = board.get();
          return board;
        },
        testing::ParseConstantVolts, hub_, options);
    AssetStore assets;
    assets.add("/index.html", {"<h1>board</h1>", "text/html; charset=utf-8"});
    assets.add("/assets/app.js", {"console.log(1)", "text/javascript; charset=utf-8"});
    server_ = std::make_unique<WebServer>(*session_, hub_, std::move(assets));
    std::string error;
    // Port 0 lets the kernel choose a free port, so port() and the Host values built from it are
    // meaningful only after this call.
    ASSERT_TRUE(server_->bind(0, error)) << error;
    ASSERT_TRUE(session_->start(error)) << error;
    server_->start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    // Longer than the 3 seconds a control may wait for the session, so a late answer arrives as a
    // status and not as a client timeout.
    client_->set_read_timeout(10, 0);
    // With the token on every request, a 403 in the tests below comes from the Host or Origin
    // check and not from a missing token.
    client_->set_default_headers({{kTokenHeader, server_->token()}});
  }

  void TearDown() override {
    // The server goes first: its stop() closes the hub, which ends open event streams, and joins
    // its thread, so no handler still uses the session when that stops.
    server_->stop();
    session_->stop();
  }

  httplib::Headers Host(const std::string& host) { return {{"Host", host}}; }
  std::string Own() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  // Destruction runs in reverse order, and the server's destructor still closes the hub, so hub_
  // and session_ must stay declared before server_.
  EventHub hub_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<WebServer> server_;
  std::unique_ptr<httplib::Client> client_;
  testing::FakeBoard* board_ = nullptr;
};

// Local addresses of listening TCP sockets on `port`, as the kernel lists them (hex).
std::vector<std::string> ListeningAddresses(const char* table, int port) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // header
  std::vector<std::string> out;
  char port_hex[8];
  // The table prints ports as four upper-case hex digits: 8080 becomes "1F90".
  std::snprintf(port_hex, sizeof port_hex, "%04X", static_cast<unsigned>(port));
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto colon = local.rfind(':');
    // State 0A is a listening socket; the test leaves out the client's own connections, which
    // carry the same port.
    if (state == "0A" && local.substr(colon + 1) == port_hex) {
      out.push_back(local.substr(0, colon));
    }
  }
  return out;
}

TEST_F(WebServerTest, ListensOnLoopbackOnly) {
  // The address is a 32-bit word printed in host order, so on a little-endian machine the bytes 7F
  // 00 00 01 read as 0100007F. Comparing the whole vector also demands exactly one listener.
  EXPECT_EQ(ListeningAddresses("/proc/net/tcp", server_->port()),
            std::vector<std::string>{"0100007F"});  // 127.0.0.1
  EXPECT_TRUE(ListeningAddresses("/proc/net/tcp6", server_->port()).empty());
}

TEST_F(WebServerTest, ASecondServerCannotShareThePort) {
  WebServer other(*session_, hub_, AssetStore{});
  std::string error;
  // Fails because the server sets SO_REUSEADDR alone; with SO_REUSEPORT on both sockets the second
  // bind could succeed.
  EXPECT_FALSE(other.bind(server_->port(), error));
  EXPECT_NE(error.find(std::to_string(server_->port())), std::string::npos) << error;
}

TEST_F(WebServerTest, ServesThePageUnderItsOwnNames) {
  for (const std::string& host :
       std::vector<std::string>{Own(), "localhost:" + std::to_string(server_->port())}) {
    // The store has no "/" entry, so this also checks that "/" leads to /index.html.
    auto res = client_->Get("/", Host(host));
    ASSERT_TRUE(res) << host;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "<h1>board</h1>");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  }
  auto js = client_->Get("/assets/app.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->status, 200);
  EXPECT_EQ(js->get_header_value("X-Content-Type-Options"), "nosniff");
}

TEST_F(WebServerTest, RefusesAForeignHost) {
  const std::string port = ":" + std::to_string(server_->port());
  // The whole value is compared, port included, so the right name with no port, another port or a
  // suffix is refused like a foreign name.
  for (const std::string& host :
       std::vector<std::string>{"evil.example" + port, "127.0.0.1", "127.0.0.1:1", "",
                                "127.0.0.1" + port + ".evil.example", "[::1]" + port}) {
    auto page = client_->Get("/", Host(host));
    ASSERT_TRUE(page) << host;
    EXPECT_EQ(page->status, 403) << host;
    auto state = client_->Get("/api/state", Host(host));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 403) << host;
    auto control =
        client_->Post("/api/control", Host(host), R"({"cmd":"run"})", "application/json");
    ASSERT_TRUE(control);
    EXPECT_EQ(control->status, 403) << host;
  }
  // Without this wait, a wrongly accepted "run" might still be pending and the check below would
  // pass.
  session_->sync();
  EXPECT_FALSE(session_->state()["running"].get<bool>());
}

TEST_F(WebServerTest, RefusesControlsFromAForeignOrigin) {
  for (const std::string& origin :
       std::vector<std::string>{"http://evil.example", "null", "https://" + Own(),
                                "http://" + Own() + ".evil.example"}) {
    auto res =
        client_->Post("/api/control", {{"Origin", origin}}, R"({"cmd":"run"})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << origin;
  }
  session_->sync();
  EXPECT_FALSE(session_->state()["running"].get<bool>());
  // The same body is accepted from the server's own origin, which shows that the refusals above
  // were due to the Origin header.
  auto own = client_->Post("/api/control", {{"Origin", "http://" + Own()}}, R"({"cmd":"run"})",
                           "application/json");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 200);
  session_->sync();
  EXPECT_TRUE(session_->state()["running"].get<bool>());
}

TEST_F(WebServerTest, RefusesPathsOutsideTheAssets) {
  for (const char* path : {"/etc/passwd", "/../../../../etc/passwd", "/assets/../../CMakeLists.txt",
                           "/%2e%2e/%2e%2e/etc/passwd", "/assets/app.js/..", "//etc/passwd",
                           "/index.html%00.js", "/assets/", "/api", "/api/events/../state"}) {
    auto res = client_->Get(path);
    ASSERT_TRUE(res) << path;
    // A range, because a path may be refused by the library or by the asset lookup. "/api" lacks
    // the final slash, so it skips the token check and ends as an unknown asset.
    EXPECT_GE(res->status, 400) << path;
    EXPECT_LT(res->status, 500) << path;
    EXPECT_EQ(res->body.find("root:"), std::string::npos) << path;
    EXPECT_EQ(res->body.find("board"), std::string::npos) << path;
  }
}

TEST_F(WebServerTest, MalformedControlsGetAnErrorAndChangeNothing) {
  session_->sync();
  const auto before = session_->state();
  for (const char* body :
       {"", "run", "{\"cmd\":\"run\"", R"({"cmd":"run","x":1})", R"({"cmd":"pace","pace":"2"})",
        R"({"cmd":"ain3","volts":9})", R"({"cmd":"ain3","waveform":"zigzag"})",
        R"({"cmd":"uart","data":5})", R"({"cmd":["reset"]})"}) {
    auto res = client_->Post("/api/control", body, "application/json");
    ASSERT_TRUE(res) << body;
    EXPECT_EQ(res->status, 400) << body;
    // Parsing without exceptions turns a bad reply into a discarded value, which fails the
    // is_object() check instead of throwing.
    const auto reply = nlohmann::json::parse(res->body, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << res->body;
    EXPECT_EQ(reply["ok"], false);
    EXPECT_FALSE(reply["error"].get<std::string>().empty());
  }
  // These 262144 bytes must stay above kMaxBody, which is kMaxCsvBytes * 2 + 4096; from a
  // kMaxCsvBytes of 129024 on, the body would fit and get 400 instead of 413.
  auto huge =
      client_->Post("/api/control", std::string(std::size_t{256} * 1024, ' '), "application/json");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 413);
  session_->sync();
  auto after = session_->state();
  EXPECT_EQ(after, before);
  EXPECT_EQ(board_->received(), "");
}

TEST_F(WebServerTest, ControlsAreAppliedAndStateServed) {
  auto res = client_->Post("/api/control", R"({"cmd":"pace","pace":"10"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"ok":true})");
  // A pace command carries no promise, so its 200 means submitted, not yet applied.
  session_->sync();
  auto state = client_->Get("/api/state");
  ASSERT_TRUE(state);
  EXPECT_EQ(nlohmann::json::parse(state->body)["pace"], "10");
}

// The fake board is the controller: a press of a button it lacks is refused, not taken silently.
TEST_F(WebServerTest, APressOfAButtonTheBoardLacksIsRefused) {
  session_->sync();
  const auto before = session_->state();
  for (const char* button : {"SW1", "SW2"}) {
    const std::string body =
        std::string(R"({"cmd":"press","button":")") + button + R"(","pressed":true})";
    auto res = client_->Post("/api/control", body, "application/json");
    ASSERT_TRUE(res) << button;
    // The command is well formed, hence 409 and not 400: the handler waits for the board's answer
    // to the press, and that is false.
    EXPECT_EQ(res->status, 409) << button;
    const auto reply = nlohmann::json::parse(res->body, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << res->body;
    EXPECT_EQ(reply["ok"], false);
    const auto error = reply.value("error", std::string());
    EXPECT_NE(error.find(std::string("no button ") + button), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
  }
  session_->sync();
  EXPECT_EQ(session_->state()["pins"], before["pins"]);
}

TEST_F(WebServerTest, EventStreamStartsWithTheCurrentPicture) {
  session_->sync();
  std::string received;
  // The stream has no end of its own, so the receiver returns false to break it off. The library
  // reports that as a failed request, which is why only the received text is checked.
  auto res = client_->Get("/api/events", [&](const char* data, std::size_t length) {
    received.append(data, length);
    return received.find("\n\n") == std::string::npos;  // stop after the first frame
  });
  ASSERT_TRUE(received.rfind("data: ", 0) == 0) << received;
  // "data: " is 6 characters long; for "data: {}" and a blank line, find gives 8 and the length is
  // 8 - 6 = 2.
  const auto frame = nlohmann::json::parse(received.substr(6, received.find("\n\n") - 6));
  EXPECT_EQ(frame["type"], "reset");
  EXPECT_EQ(frame["state"]["input"], "1.5");
}

}  // namespace
}  // namespace quorvel::sim::serve
