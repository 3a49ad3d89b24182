// JSON-lines rendering of board events with nlohmann-json.
#include "board/event_log.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "util/hex_word.h"

namespace quorvel::sim {

// Turns board events into JSON records, one per line, and hands many of them to callbacks. Event
// methods add their own fields through emit, which supplies time, cycle and type and writes
// nothing without a stream; counters and callbacks work either way. Warnings and guest errors pass
// through admit first, which lets the early ones out and gathers later repeats. finish writes the
// gathered rest and the totals, so it has to run while the stream is still there.
void EventLog::emit(const std::string& type, const std::function<void(void*)>& fill) {
  if (json_ == nullptr) {
    return;
  }
  nlohmann::json record;
  record["t"] = seconds();
  record["cycle"] = now();
  record["type"] = type;
  fill(&record);
  for (const char* field : {"message", "text"}) {
    auto it = record.find(field);
    // The limit counts bytes, so the cut can split a UTF-8 character; the replace handler in the
    // dump below then substitutes it instead of throwing.
    if (it != record.end() && it->is_string() &&
        it->get_ref<const std::string&>().size() > kMaxText) {
      *it = it->get_ref<const std::string&>().substr(0, kMaxText);
      record["truncated"] = true;
    }
  }
  *json_ << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

namespace {

// The message with every hexadecimal value (0x...) masked: a FIFO-full write of another byte
// is the same warning.
std::string MaskedHex(const std::string& message) {
  // "write 0x41 to 0x4000" becomes "write 0x# to 0x#".
  std::string masked;
  masked.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message.compare(i, 2, "0x") == 0) {
      masked += "0x#";
      i += 2;
      while (i < message.size() && std::isxdigit(static_cast<unsigned char>(message[i]))) ++i;
      // The scan stopped one past the last digit and the loop adds one again, so without this step
      // the character after the number would be lost.
      --i;
      continue;
    }
    masked += message[i];
  }
  return masked;
}

}  // namespace

// Tells the caller whether to write its own record. Repeats are counted per category, source,
// masked message and program counter, so the same text raised from two places in the firmware is
// counted twice over.
bool EventLog::admit(const char* category, std::string_view source, const std::string& message) {
  if (json_ == nullptr) {
    return false;
  }
  const std::uint32_t pc = pc_reader_ ? pc_reader_() : 0;
  std::string key = std::string(category) + '\n' + std::string(source) + '\n' + MaskedHex(message) +
                    '\n' + std::to_string(pc);
  Repeats& repeats = repeats_[key];
  if (++repeats.total <= kRepeatsShown) {
    return true;
  }
  const double now_seconds = seconds();
  // The first repeat over the limit fills in the entry, keeps the total and starts the time
  // window.
  if (repeats.total == kRepeatsShown + 1) {
    repeats = Repeats{category, std::string(source), message, pc, repeats.total, 0, now_seconds};
  }
  // Messages under one key can differ in their hex values; the latest is kept.
  repeats.message = message;
  ++repeats.pending;
  // Tested only when a repeat arrives. With the window opened at 0.0 s, repeats at 0.0, 0.4 and
  // 1.0 s give one record with a count of 3; a burst that stops sooner waits for finish.
  if (now_seconds - repeats.since >= 1.0) {
    emit_repeats(repeats);
  }
  return false;
}

void EventLog::emit_repeats(Repeats& repeats) {
  emit("warning_repeats", [&](void* r) {
    auto& record = *static_cast<nlohmann::json*>(r);
    record["category"] = repeats.category;
    record["source"] = repeats.source;
    record["message"] = repeats.message;
    record["pc"] = HexWord(repeats.pc);
    record["repeats"] = repeats.pending;
    record["since"] = repeats.since;
  });
  // Cleared after the record is written, so each count covers its own window only.
  repeats.pending = 0;
  repeats.since = seconds();
}

void EventLog::finish() {
  // A plain reference, not a structured binding: lambdas may not capture bindings in C++20.
  for (auto& entry : repeats_) {
    auto& repeats = entry.second;
    // These were written in full as they came, so a summary would add nothing.
    if (repeats.total <= kRepeatsShown) {
      continue;
    }
    if (repeats.pending > 0) {
      emit_repeats(repeats);
    }
    emit("warning_summary", [&](void* r) {
      auto& record = *static_cast<nlohmann::json*>(r);
      record["category"] = repeats.category;
      record["source"] = repeats.source;
      record["message"] = repeats.message;
      record["pc"] = HexWord(repeats.pc);
      record["total"] = repeats.total;
    });
  }
  // A second call then writes nothing, and later warnings start counting afresh.
  repeats_.clear();
}

void EventLog::warning(std::string_view source, std::string message) {
  // Counted before admit, so the total includes warnings that are held back.
  ++warnings_;
  if (!admit("rule", source, message)) {
    return;
  }
  emit("warning", [&](void* r) {
    auto& record = *static_cast<nlohmann::json*>(r);
    record["category"] = "rule";
    record["source"] = source;
    record["message"] = message;
  });
}

void EventLog::guest_error(std::string_view source, std::string message) {
  ++guest_errors_;
  // Bounds the memory used by the set. Once it is full, on_new_guest_error is not called again,
  // even for a new error. The key keeps the hex values, so errors that differ only in an address
  // are distinct here, unlike in admit.
  if (seen_guest_errors_.size() < kMaxDistinctGuestErrors) {
    std::string key = std::string(source) + ": " + message;
    if (seen_guest_errors_.find(key) == seen_guest_errors_.end()) {
      seen_guest_errors_.insert(std::move(key));
      if (on_new_guest_error) {
        on_new_guest_error(source, message, seconds());
      }
    }
  }
  if (!admit("guest_error", source, message)) {
    return;
  }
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
  // Gives a line only when this byte completes one; until then only the byte count and byte
  // callback see it.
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
  // The callback gets the sample even when ADC logging is off.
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
    // Zero means that no exception was taken, which is shown as a lockup.
    record["taken"] = event.taken == 0 ? std::string("lockup") : ExceptionName(event.taken);
  });
}

void EventLog::chip_reset(ResetCause cause) {
  emit("reset", [&](void* r) {
    auto& record = *static_cast<nlohmann::json*>(r);
    record["cause"] = ResetCauseName(cause);
  });
}

// Shares the type "fault" with the records from fault(), so a reader tells them apart by their
// fields, such as "handler".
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
    // The key is left out when the value is not valid, so readers must accept its absence.
    if (report.stacked_pc_valid) {
      record["stacked_pc"] = HexWord(report.stacked_pc);
    }
  });
}

}  // namespace quorvel::sim
