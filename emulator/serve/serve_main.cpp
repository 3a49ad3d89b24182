// Option parsing and wiring for `quorvel-sim serve`; see serve_main.h.
// Signals are blocked in every thread and taken by sigwait in the main thread, so shutdown
// runs as ordinary code rather than inside a signal handler.
#include "serve/serve_main.h"

#include <pthread.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "serve/event_hub.h"
#include "serve/session.h"
#include "serve/web_server.h"

namespace quorvel::sim::serve {
namespace {

// The first argument that names an option of a plain run which serve does not take: named in one
// line, instead of a parse error that blames the image path.
std::optional<std::string> RefusedOption(int argc, char** argv,
                                         const std::vector<std::string>& refused) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      break;
    }
    const std::string_view name = arg.substr(0, arg.find('='));
    if (std::find(refused.begin(), refused.end(), name) != refused.end()) {
      return std::string(name);
    }
  }
  return std::nullopt;
}

}  // namespace

int ServeMain(int argc, char** argv, const ServeBackend& backend) {
  if (const auto option = RefusedOption(argc, argv, backend.refused_options)) {
    std::cerr << "quorvel-sim serve: " << *option
              << " is not an option of serve (quorvel-sim serve --help lists them; the board "
                 "view runs until you stop it)\n";
    return 2;
  }
  CLI::App app{"Live board view in the browser, at http://127.0.0.1:PORT/", "quorvel-sim serve"};
  if (backend.add_options) {
    backend.add_options(app);
  }
  std::string image;
  int port = -1;
  std::string pace = "1";
  std::string input = "triangle:0:3.3:4";
  std::string assets = backend.default_assets;
  bool paused = false;
  app.add_option("IMAGE", image, "Firmware image (ELF)")->required();
  app.add_option("--port", port,
                 "Port on 127.0.0.1 (default " + std::to_string(kDefaultPort) +
                     ", or a free one if it is taken; 0 = any free port)")
      ->check(CLI::Range(0, 65535));
  app.add_option("--pace", pace, "Start pace: 1, 10, 100 or max")
      ->check(CLI::IsMember({"1", "10", "100", "max"}));
  app.add_option("--ain3", input, "Start input on AIN3 (waveform grammar)");
  app.add_flag("--paused", paused, "Start paused");
  app.add_option("--assets", assets, "Folder of the built page");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {
      return app.exit(e);
    }
    std::cerr << "quorvel-sim serve: " << e.what() << "\n";
    return 2;
  }

  std::string error;
  AssetStore store;
  if (!store.load(assets, error)) {
    std::cerr << "quorvel-sim serve: " << error << "\n";
    return 2;
  }
  MachineFactory factory = backend.load(image, error);
  if (!factory || (backend.open && !backend.open(error))) {
    std::cerr << "quorvel-sim serve: " << error << "\n";
    return 2;
  }

  // Block the stop signals before any thread starts, so that all of them inherit the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A shell starts background jobs with SIGINT ignored, and an ignored signal never reaches
  // sigwait: take both back to their default (blocked, so they cannot end the process early).
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);

  EventHub hub(backend.hub);
  SessionOptions options;
  options.pace = Pace{pace == "max" ? 0.0 : std::stod(pace)};
  options.running = !paused;
  options.input_setting = input;
  Session session(std::move(factory), backend.parse_input, hub, options);
  WebServer server(session, hub, std::move(store), backend.parse_csv);

  const bool fixed_port = port >= 0;
  if (!server.bind(fixed_port ? port : kDefaultPort, error)) {
    if (fixed_port || !server.bind(0, error)) {
      std::cerr << "quorvel-sim serve: " << error << "\n";
      return 2;
    }
  }
  if (!session.start(error)) {
    std::cerr << "quorvel-sim serve: --ain3: " << error << "\n";
    return 2;
  }
  std::atomic<bool> stopping = false;
  server.start([&stopping] {
    if (!stopping) {
      kill(getpid(), SIGTERM);  // the server ended by itself: end the wait too
    }
  });
  if (backend.started) {
    backend.started();
  }
  std::cout << "quorvel-sim serve: board view at " << server.url() << " (Ctrl-C stops)"
            << std::endl;

  int received = 0;
  sigwait(&stop_signals, &received);
  stopping = true;
  if (backend.stopping) {
    backend.stopping();
  }
  server.stop();
  session.stop();
  return 0;
}

}  // namespace quorvel::sim::serve
