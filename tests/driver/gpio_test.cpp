// GPIO driver on the register fake: each pin type sets, clears or leaves every configuration
// register exactly as required for the named pins only; data goes through the masked alias;
// pin-mux selections change only their pin's PCTL field and bad selections write nothing.
#include "driverlib/gpio.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "driverlib/pin_map.h"
#include "inc/hw_memmap.h"
#include "register_fake.h"

namespace quorvel::driver_test {
namespace {

enum class PinType { kOutput, kUart, kAdc };

struct Reg {
  uint32_t offset;
  const char* name;
};
// From here on, each entry pairs an offset from the port base with a name that is used only to
// label failures.
constexpr Reg kDir{addr::kGpioDir, "DIR"};
constexpr Reg kAfsel{addr::kGpioAfsel, "AFSEL"};
constexpr Reg kDr2r{addr::kGpioDr2r, "DR2R"};
constexpr Reg kDr4r{addr::kGpioDr4r, "DR4R"};
constexpr Reg kDr8r{addr::kGpioDr8r, "DR8R"};
constexpr Reg kOdr{addr::kGpioOdr, "ODR"};
constexpr Reg kPur{addr::kGpioPur, "PUR"};
constexpr Reg kPdr{addr::kGpioPdr, "PDR"};
constexpr Reg kSlr{addr::kGpioSlr, "SLR"};
constexpr Reg kDen{addr::kGpioDen, "DEN"};
constexpr Reg kAmsel{addr::kGpioAmsel, "AMSEL"};
constexpr Reg kPctl{addr::kGpioPctl, "PCTL"};
// 0x3FC is the data address with all eight mask bits set, so it shows the whole port at once.
constexpr Reg kData{0x3FC, "DATA"};
// PCTL and DATA are in this list although no case sets or clears them, so the test also proves
// that the pin-type calls leave them alone. The order fixes which rotated start pattern each
// register gets.
const Reg kAllRegs[] = {kDir, kAfsel, kDr2r, kDr4r,  kDr8r, kOdr, kPur,
                        kPdr, kSlr,   kDen,  kAmsel, kPctl, kData};

// One call and its expected effect. A register must not be in both lists, since the check looks at
// set first; one in neither must keep its full value.
struct PinTypeCase {
  const char* what;
  PinType type;
  uint32_t port;
  uint8_t pins;
  std::vector<Reg> set;      // the pins' bits must read 1
  std::vector<Reg> cleared;  // the pins' bits must read 0
  // every other register is not changed at all
};

void Apply(PinType type, uint32_t port, uint8_t pins) {
  switch (type) {
    case PinType::kOutput:
      GPIOPinTypeGPIOOutput(port, pins);
      break;
    case PinType::kUart:
      GPIOPinTypeUART(port, pins);
      break;
    case PinType::kAdc:
      GPIOPinTypeADC(port, pins);
      break;
  }
}

bool Contains(const std::vector<Reg>& regs, uint32_t offset) {
  for (const Reg& r : regs) {
    if (r.offset == offset) {
      return true;
    }
  }
  return false;
}

TEST(GpioPinType, SetsClearsOrKeepsEachRegisterForTheNamedPinsOnly) {
  // The registers a UART pin must have cleared. DIR is in neither UART list, so its old value has
  // to survive, whereas an output pin needs it set.
  const std::vector<Reg> kPad2maPushPull = {kDr4r, kDr8r, kOdr, kPur, kPdr, kSlr, kAmsel};
  const PinTypeCase cases[] = {
      {"PA4 output",
       PinType::kOutput,
       GPIO_PORTA_BASE,
       GPIO_PIN_4,
       {kDir, kDr2r, kDen},
       {kAfsel, kDr4r, kDr8r, kOdr, kPur, kPdr, kSlr, kAmsel}},
      {"PB0+PB7 output",
       PinType::kOutput,
       GPIO_PORTB_BASE,
       GPIO_PIN_0 | GPIO_PIN_7,
       {kDir, kDr2r, kDen},
       {kAfsel, kDr4r, kDr8r, kOdr, kPur, kPdr, kSlr, kAmsel}},
      {"PA0+PA1 UART",
       PinType::kUart,
       GPIO_PORTA_BASE,
       GPIO_PIN_0 | GPIO_PIN_1,
       {kAfsel, kDr2r, kDen},
       kPad2maPushPull},
      {"PE0 analog",
       PinType::kAdc,
       GPIO_PORTE_BASE,
       GPIO_PIN_0,
       {kAmsel},
       {kDir, kAfsel, kDen, kPur, kPdr}},
      {"PD0-PD3 analog",
       PinType::kAdc,
       GPIO_PORTD_BASE,
       0x0F,
       {kAmsel},
       {kDir, kAfsel, kDen, kPur, kPdr}},
  };
  // Two starting patterns, one the inverse of the other, so every pin's bit starts once at 0 and
  // once at 1 in every register.
  for (const PinTypeCase& c : cases) {
    // 0xA5 is the bitwise inverse of 0x5A, and rotating both by the same amount keeps them inverse
    // in every 8-bit register.
    for (uint32_t seed : {0x5Au, 0xA5u}) {
      SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed));
      RegisterFake fake;
      uint32_t pattern = seed;
      for (const Reg& r : kAllRegs) {
        // PCTL has four bits per pin, so it gets a full 32-bit start value; the unsigned product
        // simply wraps.
        fake.Poke(c.port + r.offset, r.offset == kPctl.offset ? 0x12345678u * seed : pattern);
        // Rotates the 8-bit pattern left by three, for example 0x5A to 0xD2, so neighbouring
        // registers start with different values and a write to the wrong one is noticed.
        pattern = ((pattern << 3) | (pattern >> 5)) & 0xFF;
      }
      // The snapshot is taken after all the pokes and before the call. Peek and Poke leave no log
      // entries, so the log checked at the end holds the driver's accesses alone.
      std::vector<uint32_t> before;
      for (const Reg& r : kAllRegs) {
        before.push_back(fake.Peek(c.port + r.offset));
      }

      Apply(c.type, c.port, c.pins);

      for (size_t i = 0; i < std::size(kAllRegs); ++i) {
        const Reg& r = kAllRegs[i];
        SCOPED_TRACE(r.name);
        const uint32_t after = fake.Peek(c.port + r.offset);
        // Widening the mask before inverting it makes the comparison cover bits 8 to 31 too, not
        // just the other pins of the low byte.
        EXPECT_EQ(after & ~uint32_t{c.pins}, before[i] & ~uint32_t{c.pins}) << "other pins";
        if (Contains(c.set, r.offset)) {
          EXPECT_EQ(after & c.pins, c.pins);
        } else if (Contains(c.cleared, r.offset)) {
          EXPECT_EQ(after & c.pins, 0u);
        } else {
          EXPECT_EQ(after, before[i]) << "not to be changed";
        }
      }
      // Nothing outside this port's configuration registers is accessed, and no data is driven.
      for (const Access& a : fake.Log()) {
        // The data aliases fill offsets 0x000 to 0x3FC, so the lower bound of 0x400 is what
        // forbids any data access.
        EXPECT_GE(a.address, c.port + 0x400) << a;
        EXPECT_LT(a.address, c.port + 0x1000) << a;
      }
    }
  }
}

TEST(GpioPinType, AnalogModeComesAfterTheDigitalFunctionIsOff) {
  RegisterFake fake;
  // Starting with every pin digital makes the driver's clearing of DEN visible: only bit 0 may
  // drop, giving 0xFE.
  fake.Poke(addr::kPortE + addr::kGpioDen, 0xFF);
  GPIOPinTypeADC(GPIO_PORTE_BASE, GPIO_PIN_0);
  const auto writes = fake.Writes();
  // Has to stop the test on failure, because back() on an empty vector is undefined.
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back(), Write(addr::kPortE + addr::kGpioAmsel, 0x01));
  EXPECT_EQ(fake.Peek(addr::kPortE + addr::kGpioDen), 0xFEu);
}

TEST(GpioPinWrite, WritesTheMaskedDataAlias) {
  struct Case {
    uint32_t port;
    uint8_t pins;
    uint8_t value;
    uint32_t address;
    uint32_t data_after;  // port data, which starts at 0xA5
  };
  // The address is the port base plus the pin mask times four: pins 0 and 2 give mask 0x05 and
  // offset 0x14, and writing 0 there turns 0xA5 into 0xA0. An empty mask writes to the base itself
  // and changes no pin.
  const Case cases[] = {
      {GPIO_PORTA_BASE, GPIO_PIN_4, 0, 0x40004040, 0xA5},
      {GPIO_PORTA_BASE, GPIO_PIN_4, GPIO_PIN_4, 0x40004040, 0xB5},
      {GPIO_PORTA_BASE, GPIO_PIN_4, 0xFF, 0x40004040, 0xB5},
      {GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_2, 0x00, 0x40004014, 0xA0},
      {GPIO_PORTE_BASE, 0xFF, 0x3C, 0x400243FC, 0x3C},
      {GPIO_PORTF_BASE, 0x00, 0xFF, 0x40025000, 0xA5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("pins " + std::to_string(c.pins) + " value " + std::to_string(c.value));
    RegisterFake fake;
    fake.Poke(c.port + 0x3FC, 0xA5);
    GPIOPinWrite(c.port, c.pins, c.value);
    // The value is expected unmasked, as in the row that passes 0xFF for pin 4: the address does
    // the masking, so just bit 4 changes and 0xA5 becomes 0xB5. No read is allowed, which keeps
    // the update a single access.
    EXPECT_EQ(fake.Log(), (std::vector<Access>{Write(c.address, c.value)}));
    EXPECT_EQ(fake.Peek(c.port + 0x3FC), c.data_after);
  }
}

TEST(GpioPinRead, ReadsTheMaskedDataAlias) {
  RegisterFake fake;
  fake.Poke(addr::kPortA + 0x3FC, 0xA5);
  // The result keeps each pin at its own bit position. Pin 7 reads as 0x80, not 1, so callers must
  // compare with the mask or with zero.
  EXPECT_EQ(GPIOPinRead(GPIO_PORTA_BASE, 0x0F), 0x05);
  EXPECT_EQ(GPIOPinRead(GPIO_PORTA_BASE, GPIO_PIN_7), 0x80);
  EXPECT_EQ(fake.Log(), (std::vector<Access>{Read(0x4000403C, 0x05), Read(0x40004200, 0x80)}));
}

TEST(GpioPinConfigure, ChangesOnlyThePinsPctlField) {
  struct Case {
    const char* what;
    uint32_t selection;
    uint32_t pctl_address;
    uint32_t pctl_after;  // PCTL starts at kBefore
  };
  // All eight digits differ, so a change to the wrong field cannot pass unnoticed.
  constexpr uint32_t kBefore = 0x98765432;
  // A selection holds the port index from bit 16 up, the PCTL shift in bits 8 to 15 and the
  // function code in the low nibble. 0x00010C03 is port B, shift 12, code 3: the fourth digit from
  // the right goes from 5 to 3. Ports E and F do not follow D in the address map, so their rows
  // check the base lookup too.
  const Case cases[] = {
      {"PA0 U0Rx", GPIO_PA0_U0RX, 0x4000452C, 0x98765431},
      {"PA1 U0Tx", GPIO_PA1_U0TX, 0x4000452C, 0x98765412},
      {"PB3 code 3", 0x00010C03, 0x4000552C, 0x98763432},
      {"PE0 code 8", 0x00040008, 0x4002452C, 0x98765438},
      {"PF7 code 14", 0x00051C0E, 0x4002552C, 0xE8765432},
      {"PD2 code 0", 0x00030800, 0x4000752C, 0x98765032},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegisterFake fake;
    fake.Poke(c.pctl_address, kBefore);
    GPIOPinConfigure(c.selection);
    EXPECT_EQ(fake.Peek(c.pctl_address), c.pctl_after);
    for (const Access& a : fake.Log()) {
      EXPECT_EQ(a.address, c.pctl_address) << a;
    }
  }
}

TEST(GpioPinConfigure, IgnoresSelectionsOutsideTheDevice) {
  // Each value breaks one part of the selection and keeps the other two valid, so every check in
  // the driver is needed to pass.
  const uint32_t selections[] = {
      0x00060001,  // port G: no such port on this part
      0xFFFF0001,  // port index far out
      0x00002001,  // PCTL shift 32
      0x00000201,  // shift not a multiple of 4
      0x00000010,  // function code wider than the field
  };
  for (uint32_t selection : selections) {
    SCOPED_TRACE("selection " + std::to_string(selection));
    RegisterFake fake;
    GPIOPinConfigure(selection);
    // No read is allowed either: a bad selection must be rejected before a register address is
    // formed from it.
    EXPECT_TRUE(fake.Log().empty());
  }
}

}  // namespace
}  // namespace quorvel::driver_test
