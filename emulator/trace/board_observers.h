// Small pieces every observer of the board needs: a fan-out that hands each board event to
// several observers in order, and the assembly of UART output into lines with the virtual time
// at which each line's LF left the TX line (CR dropped), plus the reading a line carries.
#ifndef QUORVEL_EMULATOR_TRACE_BOARD_OBSERVERS_H
#define QUORVEL_EMULATOR_TRACE_BOARD_OBSERVERS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "seams/board_interfaces.h"

namespace quorvel::sim {

class BoardEventsFanout final : public BoardEvents {
 public:
  // Observers are called in the order added; each must outlive the fan-out's use.
  void add(BoardEvents& observer) { observers_.push_back(&observer); }

  void pin_changed(char port, unsigned pin, bool high) override {
    for (auto* o : observers_) {
      o->pin_changed(port, pin, high);
    }
  }
  void uart_tx(unsigned uart, std::uint8_t byte) override {
    for (auto* o : observers_) {
      o->uart_tx(uart, byte);
    }
  }
  void adc_sample(unsigned adc, unsigned ain, double volts, bool valid,
                  std::uint16_t code) override {
    for (auto* o : observers_) {
      o->adc_sample(adc, ain, volts, valid, code);
    }
  }

 private:
  std::vector<BoardEvents*> observers_;
};

struct UartLineText {
  std::string text;  // without CR and LF
  Cycles cycle = 0;
  double seconds = 0;
};

class LineAssembler {
 public:
  // Lines longer than this are cut into pieces, so that output without LF cannot grow without end.
  static constexpr std::size_t kMaxLine = 4096;

  std::optional<UartLineText> push(std::uint8_t byte, Cycles cycle, double seconds);
  const std::string& partial() const { return partial_; }

 private:
  std::string partial_;
};

// The reading a line of the console carries: a decimal integer alone on the line.
std::optional<long> ParseReading(std::string_view line);

}  // namespace quorvel::sim

#endif
