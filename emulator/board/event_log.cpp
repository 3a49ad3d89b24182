// JSON-lines rendering of board events with nlohmann-json.
#include "board/event_log.h"

#include <nlohmann/json.hpp>

#include "util/hex_word.h"

namespace quorvel::sim {

void EventLog::emit(const std::string& type, const std::function<void(void*)>& fill) {
  if (json_ == nullptr) {
    return;
  }
  nlohmann::json record;
  record["t"] = seconds();
  record["cycle"] = now();
  record["type"] = type;
  fill(&record);
  *json_ << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

void EventLog::warning(std::string_view source, std::string message) {
  ++warnings_;
  emit("warning", [&](void* r) {
    auto& record = *static_cast<nlohmann::json*>(r);
    record["category"] = "rule";
    record["source"] = source;
    record["message"] = message;
  });
}

void EventLog::guest_error(std::string_view source, std::string message) {
  ++guest_errors_;
  emit("warning", [&](void* r) {
    auto& record = *static_cast<nlohmann::json*>(r);
    record["category"] = "guest_error";
    record["source"] = source;
    record["message"] = message;
  });
}

void EventLog::pin_changed(char port, unsigned pin, bool high) {
  ++pin_edges_;
  emit("pin", [&](void* r) {
    auto& record = *static_cast<nlohmann::json*>(r);
    record["port"] = std::string(1, port);
    record["pin"] = pin;
    record["level"] = high ? 1 : 0;
  });
  if (on_pin_change) {
    on_pin_change(PinChange{port, pin, high, now(), seconds()});
  }
}

void EventLog::uart_tx(unsigned uart, std::uint8_t byte) {
  if (uart >= lines_.size()) {
    return;
  }
  ++uart_bytes_[uart];
  if (on_uart_byte) {
    on_uart_byte(uart, byte);
  }
  auto line = lines_[uart].push(byte);
  if (!line) {
    return;
  }
  const std::string& text = line->text;
  ++uart_lines_[uart];
  emit("uart_line", [&](void* r) {
    auto& record = *static_cast<nlohmann::json*>(r);
    record["uart"] = uart;
    record["text"] = text;
  });
  if (on_uart_line) {
    on_uart_line(UartLine{uart, text, now(), seconds()});
  }
}

void EventLog::adc_sample(unsigned adc, unsigned ain, double volts, bool valid,
                          std::uint16_t code) {
  ++adc_samples_;
  if (on_adc_sample) {
    on_adc_sample(AdcSample{adc, ain, volts, valid, code, now(), seconds()});
  }
  if (!log_adc_) {
    return;
  }
  emit("adc_sample", [&](void* r) {
    auto& record = *static_cast<nlohmann::json*>(r);
    record["adc"] = adc;
    record["ain"] = ain;
    record["volts"] = volts;
    record["valid"] = valid;
    record["code"] = code;
  });
}

void EventLog::fault(const FaultEvent& event) {
  emit("fault", [&](void* r) {
    auto& record = *static_cast<nlohmann::json*>(r);
    record["kind"] = event.kind;
    record["detail"] = event.detail;
    record["pc"] = HexWord(event.pc);
    record["address"] = HexWord(event.address);
    record["taken"] = event.taken == 0 ? std::string("lockup") : ExceptionName(event.taken);
  });
}

void EventLog::chip_reset(ResetCause cause) {
  emit("reset", [&](void* r) {
    auto& record = *static_cast<nlohmann::json*>(r);
    record["cause"] = ResetCauseName(cause);
  });
}

void EventLog::report(const FaultReport& report) {
  emit("fault", [&](void* r) {
    auto& record = *static_cast<nlohmann::json*>(r);
    record["kind"] = report.reason == "parked" ? "parked" : "lockup";
    record["detail"] = report.reason;
    record["handler"] = report.handler;
    record["exception"] = report.exception;
    record["exception_name"] = ExceptionName(report.exception);
    record["pc"] = HexWord(report.pc);
    record["cfsr"] = HexWord(report.cfsr);
    record["hfsr"] = HexWord(report.hfsr);
    record["bfar"] = HexWord(report.bfar);
    if (report.stacked_pc_valid) {
      record["stacked_pc"] = HexWord(report.stacked_pc);
    }
  });
}

}  // namespace quorvel::sim
