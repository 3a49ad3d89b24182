// JSON-lines records to oracle calls, with nlohmann-json.
#include "oracle/event_log_check.h"

#include <nlohmann/json.hpp>
#include <string>

namespace quorvel::sim {

// Replays a recorded log into a fresh ReadingOracle, one JSON object per line, and returns the
// oracle's report. Records must be in time order, because each is fed as soon as it is read.
// Records of types not handled here only move the default end time.
OracleReport CheckEventLog(std::istream& events, const ControllerRules& rules,
                           std::optional<double> end_seconds) {
  ReadingOracle oracle(rules);
  std::string line;
  unsigned number = 0;
  double last = 0;
  bool adc_seen = false;
  while (std::getline(events, line)) {
    ++number;
    if (line.empty()) {
      continue;
    }
    // With exceptions off, bad JSON comes back as a discarded value, which the check below turns
    // into an error naming the line.
    const auto record = nlohmann::json::parse(line, nullptr, false);
    const auto where = "event log line " + std::to_string(number);
    if (record.is_discarded() || !record.is_object() || !record.contains("type") ||
        !record.contains("t") || !record["t"].is_number() || !record["type"].is_string()) {
      throw EventLogError(where + ": not an event record");
    }
    try {
      const double t = record["t"].get<double>();
      const std::string type = record["type"].get<std::string>();
      last = t;
      if (type == "adc_sample") {
        // Set for any channel, as it only tells whether samples were logged at all.
        adc_seen = true;
        if (record.at("adc").get<unsigned>() == 0 && record.at("ain").get<unsigned>() == 3) {
          oracle.adc_sample(t, record.at("code").get<std::uint16_t>());
        }
      } else if (type == "uart_line") {
        if (record.at("uart").get<unsigned>() == 0) {
          oracle.uart_line(t, record.at("text").get<std::string>());
        }
      } else if (type == "pin") {
        if (record.at("port").get<std::string>() == "A" && record.at("pin").get<unsigned>() == 4) {
          oracle.pa4_changed(t, record.at("level").get<int>() != 0);
        }
      } else if (type == "warning" && record.value("source", "") == kShortBatchSource) {
        // stoul takes the leading digits and ignores the text after them. The count applies to the
        // last completed batch, so this record must come before the next batch's first sample.
        oracle.batch_delivered(
            static_cast<unsigned>(std::stoul(record.at("message").get<std::string>())));
      }
    } catch (const nlohmann::json::exception& error) {
      throw EventLogError(where + ": " + error.what());
    } catch (const std::logic_error& error) {
      // stoul throws logic_error subclasses when the message has no leading number or one out of
      // range; the JSON handler would not catch them.
      throw EventLogError(where + ": " + error.what());
    }
  }
  if (!adc_seen) {
    throw EventLogError("the event log has no adc_sample records (run with --log-adc)");
  }
  return oracle.finish(end_seconds.value_or(last));
}

}  // namespace quorvel::sim
