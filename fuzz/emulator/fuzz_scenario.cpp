// libFuzzer target: the scenario reader (YAML). Every input is a scenario or a ScenarioError
// with a one-line message; nothing else may escape (a yaml-cpp or regex exception would end
// quorvel-sim as an internal error instead of a usage error). Inputs that name a csv file are
// skipped so that the target never reads the file system.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "scenario/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find("csv") != std::string::npos) {
    return -1;
  }
  // Both boards: a press names a button of the board the scenario runs on.
  for (const auto kind :
       {quorvel::sim::BoardKind::Controller, quorvel::sim::BoardKind::Launchpad}) {
    try {
      const quorvel::sim::Scenario scenario =
          quorvel::sim::ParseScenario(text, quorvel::sim::Describe(kind));
      (void)quorvel::sim::ScenarioDeadline(scenario);
    } catch (const quorvel::sim::ScenarioError& error) {
      quorvel::fuzz::CheckOneLine("fuzz_scenario", error);
    }
  }
  return 0;
}
