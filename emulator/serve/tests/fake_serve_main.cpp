// `quorvel-serve-fake serve [options] fake[:fault=SECONDS|:launchpad]`: the live view over the
// fake board, for the browser tests of the page and the server when no firmware image is needed
// (the fault report, for one, which the real firmware never reaches, or the LaunchPad).
#include <cstdlib>
#include <optional>
#include <string>

#include "serve/serve_main.h"
#include "serve/tests/fake_board.h"
#ifdef QUORVEL_SERVE_HAVE_WAVEFORMS
#include "serve/waveform_input.h"
#endif

namespace serve = quorvel::sim::serve;

namespace {

serve::MachineFactory LoadFake(const std::string& image, std::string& error) {
  std::optional<double> fault_at;
  bool launchpad = false;
  static constexpr std::string_view kFault = "fake:fault=";
  if (image == "fake:launchpad") {
    launchpad = true;
  } else if (image.rfind(kFault, 0) == 0) {
    char* end = nullptr;
    const std::string number = image.substr(kFault.size());
    fault_at = std::strtod(number.c_str(), &end);
    if (end == number.c_str() || *end != '\0') {
      error = "bad fault time in " + image;
      return {};
    }
  } else if (image != "fake") {
    error =
        "the fake board takes \"fake\", \"fake:launchpad\" or \"fake:fault=SECONDS\", not " + image;
    return {};
  }
  return [fault_at, launchpad](serve::MachineListener& listener) {
    return std::make_unique<serve::testing::FakeBoard>(listener, fault_at, launchpad);
  };
}

}  // namespace

int main(int argc, char** argv) {
  serve::ServeBackend backend;
  backend.load = LoadFake;
#ifdef QUORVEL_SERVE_HAVE_WAVEFORMS
  backend.parse_input = serve::ParseWaveformInput;
  backend.parse_csv = serve::ParseCsvInput;
#else
  // Constant volts only, for builds without the emulator's waveform grammar.
  backend.parse_input = serve::testing::ParseConstantVolts;
#endif
  backend.default_assets = QUORVEL_WEB_DIST;
  // A small history lets the browser tests see pages join after old frames are gone.
  if (const char* bytes = std::getenv("QUORVEL_FAKE_HISTORY_BYTES")) {
    backend.hub.history_bytes = std::strtoull(bytes, nullptr, 10);
  }
  if (argc < 2 || std::string(argv[1]) != "serve") {
    std::fprintf(stderr, "usage: %s serve [options] fake[:fault=SECONDS]\n", argv[0]);
    return 2;
  }
  return serve::ServeMain(argc - 1, argv + 1, backend);
}
