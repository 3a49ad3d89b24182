// The command level of the GDB remote serial protocol (see gdb_session.h). Register numbers on
// the wire are those of the target description below: r0-r15 0-15, xpsr 16, d0-d15 17-32,
// fpscr 33, msp 34, psp 35, primask 36, basepri 37, faultmask 38, control 39.
#include "gdb/gdb_session.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gdb/rsp.h"

namespace quorvel::sim::gdb {

namespace {

// Turns one packet payload from the debugger into calls on the debug target and the packets to
// send back. The first character picks the method; register and memory methods parse their
// arguments, use the target and return hex text, OK or an error code, while an empty answer means
// the request is not supported. Resuming goes through run, and stop_reply turns the reason for the
// stop into a signal, kept in last_signal_ for a later '?'. This XML, WireLayout and the register
// count describe one numbering and must change together.
constexpr char kTargetXml[] = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>arm</architecture>
  <feature name="org.gnu.gdb.arm.m-profile">
    <reg name="r0" bitsize="32" regnum="0" type="uint32" group="general"/>
    <reg name="r1" bitsize="32" type="uint32" group="general"/>
    <reg name="r2" bitsize="32" type="uint32" group="general"/>
    <reg name="r3" bitsize="32" type="uint32" group="general"/>
    <reg name="r4" bitsize="32" type="uint32" group="general"/>
    <reg name="r5" bitsize="32" type="uint32" group="general"/>
    <reg name="r6" bitsize="32" type="uint32" group="general"/>
    <reg name="r7" bitsize="32" type="uint32" group="general"/>
    <reg name="r8" bitsize="32" type="uint32" group="general"/>
    <reg name="r9" bitsize="32" type="uint32" group="general"/>
    <reg name="r10" bitsize="32" type="uint32" group="general"/>
    <reg name="r11" bitsize="32" type="uint32" group="general"/>
    <reg name="r12" bitsize="32" type="uint32" group="general"/>
    <reg name="sp" bitsize="32" type="data_ptr" group="general"/>
    <reg name="lr" bitsize="32" type="uint32" group="general"/>
    <reg name="pc" bitsize="32" type="code_ptr" group="general"/>
    <reg name="xpsr" bitsize="32" regnum="16" type="uint32" group="general"/>
  </feature>
  <feature name="org.gnu.gdb.arm.vfp">
    <reg name="d0" bitsize="64" regnum="17" type="ieee_double" group="float"/>
    <reg name="d1" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d2" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d3" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d4" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d5" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d6" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d7" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d8" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d9" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d10" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d11" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d12" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d13" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d14" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d15" bitsize="64" type="ieee_double" group="float"/>
    <reg name="fpscr" bitsize="32" regnum="33" type="int" group="float"/>
  </feature>
  <feature name="org.gnu.gdb.arm.m-system">
    <reg name="msp" bitsize="32" regnum="34" type="data_ptr" group="system"/>
    <reg name="psp" bitsize="32" regnum="35" type="data_ptr" group="system"/>
  </feature>
  <feature name="org.quorvel.arm.m-special">
    <reg name="primask" bitsize="32" regnum="36" type="uint32" group="system"/>
    <reg name="basepri" bitsize="32" regnum="37" type="uint32" group="system"/>
    <reg name="faultmask" bitsize="32" regnum="38" type="uint32" group="system"/>
    <reg name="control" bitsize="32" regnum="39" type="uint32" group="system"/>
  </feature>
</target>
)";

// One register as the debugger numbers it: its width and where it lives on the core.
struct WireRegister {
  unsigned bytes;      // 4, or 8 for a d register
  CoreRegister first;  // the register, or the low half of a d register
};

// A register without a regnum in the XML takes the number after the one before it, which makes d15
// 32 and control 39. A full register block is 17 words, 16 doubles and 7 words: 68 + 128 + 28 =
// 224 bytes, or 448 hex digits.
constexpr unsigned kWireRegisterCount = 40;
constexpr unsigned kFirstD = 17;
constexpr unsigned kFpscr = 33;

// Maps a wire number to its place on the core. The number must be below kWireRegisterCount,
// because the last branch indexes its table unchecked; callers taking a number from a packet
// compare it first. For example, 34 picks kTail[1], Msp.
WireRegister WireLayout(unsigned n) {
  if (n < 16) {
    return {4, GeneralRegister(n)};
  }
  if (n == 16) {
    return {4, CoreRegister::Xpsr};
  }
  if (n < kFpscr) {
    // A d register covers two neighbouring single registers: number 18, d1, starts at single
    // register 2, and Next gives 3 for its high half.
    return {8, SingleRegister(2 * (n - kFirstD))};
  }
  constexpr std::array<CoreRegister, 7> kTail = {
      CoreRegister::Fpscr,   CoreRegister::Msp,       CoreRegister::Psp,    CoreRegister::Primask,
      CoreRegister::Basepri, CoreRegister::Faultmask, CoreRegister::Control};
  return {4, kTail[n - kFpscr]};
}

// Relies on both halves of a d register being consecutive values of CoreRegister; another order in
// that enum would send high halves to the wrong place.
CoreRegister Next(CoreRegister reg) {
  return static_cast<CoreRegister>(static_cast<unsigned>(reg) + 1);
}

// Register values travel with the lowest byte first, so 0x08000101 goes out as 01 01 00 08.
void AppendLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

// The span must hold at least four bytes; later ones are ignored, which lets a d register's eight
// bytes be passed whole to get the low half.
std::uint32_t Le32(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  }
  return value;
}

// Hex text doubles the data, and binary escaping does so at worst, so about half a packet is the
// limit: (4096 - 8) / 2 = 2044 bytes become at most 4088 characters. The eight kept back leave
// room for the 'm' or 'l' in front of an XML chunk.
constexpr std::size_t kMaxReadBytes = (kMaxPacketPayload - 8) / 2;
static_assert(kMaxPacketPayload == 0x1000, "qSupported announces PacketSize=1000");

// "ADDR,LEN" in hex.
bool ParseAddressLength(std::string_view args, std::uint32_t& address, std::size_t& length) {
  const auto comma = args.find(',');
  if (comma == std::string_view::npos) {
    return false;
  }
  const auto a = ParseHexNumber(args.substr(0, comma));
  const auto l = ParseHexNumber(args.substr(comma + 1));
  // Both limits are checked before the casts, so an address above 32 bits is refused instead of
  // being cut down to a different, valid one. A length may be at most 1 MiB.
  if (!a || !l || *a > 0xFFFFFFFFu || *l > 0x100000u) {
    return false;
  }
  address = static_cast<std::uint32_t>(*a);
  length = static_cast<std::size_t>(*l);
  return true;
}

// A reply of one packet, ending the session when `end` says so.
SessionReply Reply(std::string packet, SessionEnd end = SessionEnd::None) {
  SessionReply reply;
  reply.packets.push_back(std::move(packet));
  reply.end = end;
  return reply;
}

std::string Error(int code) {
  constexpr char kDigits[] = "0123456789abcdef";
  return std::string{'E', kDigits[(code >> 4) & 0xF], kDigits[code & 0xF]};
}

// These are the errno values of EINVAL (22) and EFAULT (14), sent as E16 and E0e. The first
// answers malformed requests and refused register writes, the second refused memory accesses and
// breakpoints.
constexpr int kEInval = 0x16;
constexpr int kEFault = 0x0e;

// "ADDR,LENGTH:DATA" of the memory writes (M, X): false when the header is malformed.
bool ParseWriteArgs(std::string_view args, std::uint32_t& address, std::size_t& length,
                    std::string_view& payload) {
  const auto colon = args.find(':');
  if (colon == std::string_view::npos ||
      !ParseAddressLength(args.substr(0, colon), address, length)) {
    return false;
  }
  payload = args.substr(colon + 1);
  return true;
}

// Writes decoded memory data that must be exactly `length` bytes long. An empty write succeeds
// without touching the target: gdb probes for X support with one.
std::string WriteExactly(DebugTarget& target, std::uint32_t address, std::size_t length,
                         std::span<const std::uint8_t> bytes) {
  // The size is compared before the target is touched, so a packet with too little or too much
  // data changes no memory.
  if (bytes.size() != length) {
    return Error(kEInval);
  }
  if (length == 0) {
    return "OK";
  }
  return target.write_memory(address, bytes) ? "OK" : Error(kEFault);
}

// Signal 5 becomes "T05thread:1;". The thread is the one that qC and qfThreadInfo report.
std::string SignalPacket(int signal) {
  constexpr char kDigits[] = "0123456789abcdef";
  return std::string{'T', kDigits[(signal >> 4) & 0xF], kDigits[signal & 0xF]} + "thread:1;";
}

// Text for the debugger's console, as an 'O' packet.
std::string ConsolePacket(const std::string& text) {
  // The text travels as hex: "Hi" becomes O4869, followed by the encoded line break.
  std::string packet("O");
  packet += HexEncode(text);
  packet += HexEncode(std::string_view("\n"));
  return packet;
}

constexpr int kSigInt = 2;
constexpr int kSigTrap = 5;
constexpr int kSigSegv = 11;

}  // namespace

std::string_view TargetDescriptionXml() { return kTargetXml; }

GdbSession::GdbSession(DebugTarget& target, RunHooks* hooks) : target_(target), hooks_(hooks) {}

// The target is only referenced and lives on after the session, so breakpoints still recorded are
// taken out here. After an explicit clear the list is empty and this does nothing.
GdbSession::~GdbSession() { clear_breakpoints(); }

void GdbSession::clear_breakpoints() {
  for (const std::uint32_t address : breakpoints_) {
    target_.remove_breakpoint(address);
  }
  breakpoints_.clear();
}

// Rebuilt from the stored signal each time, so '?' can be repeated and gives the same answer until
// the next stop.
std::string GdbSession::last_stop_packet() const { return SignalPacket(last_signal_); }

SessionReply GdbSession::handle(std::string_view packet) {
  if (packet.empty()) {
    return Reply("");
  }
  const char command = packet.front();
  const std::string_view args = packet.substr(1);
  switch (command) {
    case '?':
      return Reply(last_stop_packet());
    case 'g':
      return Reply(read_registers());
    case 'G':
      return Reply(write_registers(args));
    case 'p':
      return Reply(read_register(args));
    case 'P':
      return Reply(write_register(args));
    case 'm':
      return Reply(read_memory(args));
    case 'M':
      return Reply(write_memory(args, false));
    case 'X':
      return Reply(write_memory(args, true));
    case 'Z':
    case 'z':
      return Reply(breakpoint(args, command == 'Z'));
    case 'c':
    case 'C':
      // Only 'c' carries a resume address; 'C' carries a signal, which is ignored.
      return resume_at(command == 'c' ? args : std::string_view{}, false);
    case 's':
    case 'S':
      return resume_at(command == 's' ? args : std::string_view{}, true);
    case 'D':
      // Breakpoints go before the session ends: the machine runs on after a detach, and a stop
      // would then have no debugger to report to.
      clear_breakpoints();
      return Reply("OK", SessionEnd::Detached);
    case 'k': {
      clear_breakpoints();
      SessionReply reply;  // no answer: the connection ends
      reply.end = SessionEnd::Killed;
      return reply;
    }
    // With a single thread, choosing one (H) and asking whether it is alive (T) need no work.
    case 'H':
    case 'T':
      return Reply("OK");
    case 'v':
      if (packet.starts_with("vCont?")) {
        return Reply("vCont;c;C;s;S");
      }
      if (packet.starts_with("vCont;")) {
        // One thread: the first action decides. Step wins over continue, as gdb asks for a
        // step of the current thread and a continue of the others in one packet.
        const std::string_view actions = packet.substr(6);
        // "vCont;s:1;c" steps, because its text starts with 's', and a bare "vCont;" continues. A
        // signal number, as in "vCont;C05", is ignored.
        const char first = actions.empty() ? 'c' : actions.front();
        if (first == 'c' || first == 'C' || first == 's' || first == 'S') {
          return run(first == 's' || first == 'S');
        }
        return Reply(Error(kEInval));
      }
      if (packet == "vMustReplyEmpty") {
        return Reply("");
      }
      if (packet.starts_with("vKill")) {
        // Unlike 'k', vKill is answered: the server sends the packets of a reply before it acts on
        // its end.
        clear_breakpoints();
        return Reply("OK", SessionEnd::Killed);
      }
      return Reply("");
    case 'q':
    case 'Q':
      return Reply(query(packet));
    default:
      return Reply("");
  }
}

// Builds the block in wire order, a d register as low word then high word. write_registers walks
// the same layout, so what gdb read can be sent back unchanged.
std::string GdbSession::read_registers() {
  std::vector<std::uint8_t> bytes;
  for (unsigned n = 0; n < kWireRegisterCount; ++n) {
    const WireRegister wire = WireLayout(n);
    AppendLe32(bytes, target_.read_register(wire.first));
    if (wire.bytes == 8) {
      AppendLe32(bytes, target_.read_register(Next(wire.first)));
    }
  }
  return HexEncode(bytes);
}

std::string GdbSession::write_registers(std::string_view hex) {
  const auto bytes = HexDecode(hex);
  if (!bytes) {
    return Error(kEInval);
  }
  // A shorter block writes the leading registers only, as gdb may send fewer than it knows.
  std::size_t offset = 0;
  bool failed = false;
  for (unsigned n = 0; n < kWireRegisterCount; ++n) {
    const WireRegister wire = WireLayout(n);
    // Stops at the first register the data does not fill. A block of 68 bytes ends after xpsr, and
    // a remainder too short for the next register is ignored.
    if (offset + wire.bytes > bytes->size()) {
      break;
    }
    const std::span<const std::uint8_t> data(bytes->data() + offset, wire.bytes);
    offset += wire.bytes;
    // gdb writes the whole block back after changing one register: a value equal to the
    // current one needs no write, and only a real change the core refuses is an error.
    if (target_.read_register(wire.first) != Le32(data) &&
        !target_.write_register(wire.first, Le32(data))) {
      // The loop goes on after a refusal, so later registers are still written and the error is
      // reported once at the end.
      failed = true;
    }
    if (wire.bytes == 8 && target_.read_register(Next(wire.first)) != Le32(data.subspan(4)) &&
        !target_.write_register(Next(wire.first), Le32(data.subspan(4)))) {
      failed = true;
    }
  }
  return failed ? Error(kEInval) : "OK";
}

std::string GdbSession::read_register(std::string_view args) {
  const auto n = ParseHexNumber(args);
  if (!n) {
    return Error(kEInval);
  }
  if (*n >= kWireRegisterCount) {
    return Error(kEInval);
  }
  const WireRegister wire = WireLayout(static_cast<unsigned>(*n));
  std::vector<std::uint8_t> bytes;
  AppendLe32(bytes, target_.read_register(wire.first));
  if (wire.bytes == 8) {
    AppendLe32(bytes, target_.read_register(Next(wire.first)));
  }
  return HexEncode(bytes);
}

std::string GdbSession::write_register(std::string_view args) {
  const auto eq = args.find('=');
  if (eq == std::string_view::npos) {
    return Error(kEInval);
  }
  const auto n = ParseHexNumber(args.substr(0, eq));
  const auto bytes = HexDecode(args.substr(eq + 1));
  if (!n || !bytes || *n >= kWireRegisterCount) {
    return Error(kEInval);
  }
  const WireRegister wire = WireLayout(static_cast<unsigned>(*n));
  // Needs exactly 8 hex digits for a 4-byte register and 16 for a d register. Checking this before
  // the first write also keeps both Le32 calls inside the data.
  if (bytes->size() != wire.bytes) {
    return Error(kEInval);
  }
  if (!target_.write_register(wire.first, Le32(*bytes))) {
    return Error(kEInval);
  }
  if (wire.bytes == 8 &&
      !target_.write_register(Next(wire.first), Le32(std::span(*bytes).subspan(4)))) {
    return Error(kEInval);
  }
  return "OK";
}

std::string GdbSession::read_memory(std::string_view args) {
  std::uint32_t address = 0;
  std::size_t length = 0;
  if (!ParseAddressLength(args, address, length)) {
    return Error(kEInval);
  }
  // The protocol allows a memory reply shorter than was asked for, so an oversized request is cut
  // and not refused.
  length = std::min(length, kMaxReadBytes);
  // Keeps the range from running past the top of the 32-bit address space: 32 bytes at 0xFFFFFFF0
  // are cut to 16. The limit is a 64-bit constant because 2^32 itself does not fit in 32 bits.
  if (length > 0x100000000ull - address) {
    length = static_cast<std::size_t>(0x100000000ull - address);
  }
  std::vector<std::uint8_t> bytes(length);
  if (target_.read_memory(address, bytes)) {
    return HexEncode(bytes);
  }
  // Part of the range is not readable: answer with the readable head, as the protocol allows,
  // or an error when not even the first byte can be read.
  std::size_t readable = 0;
  // Goes byte by byte to find where the readable part ends. If 10 of 16 bytes can be read, the
  // reply is 20 hex digits long.
  while (readable < length && target_.read_memory(address + static_cast<std::uint32_t>(readable),
                                                  std::span(bytes).subspan(readable, 1))) {
    ++readable;
  }
  if (readable == 0) {
    return Error(kEFault);
  }
  return HexEncode(std::span(bytes).first(readable));
}

// M carries the data as hex digits, X as escaped binary; both write exactly LENGTH bytes.
std::string GdbSession::write_memory(std::string_view args, bool binary) {
  std::uint32_t address = 0;
  std::size_t length = 0;
  std::string_view payload;
  if (!ParseWriteArgs(args, address, length, payload)) {
    return Error(kEInval);
  }
  std::optional<std::vector<std::uint8_t>> bytes;
  // Both formats leave the optional empty when decoding fails, so the one check below covers hex
  // and binary alike.
  if (binary) {
    if (const auto data = UnescapeBinary(payload)) {
      bytes.emplace(data->begin(), data->end());
    }
  } else {
    bytes = HexDecode(payload);
  }
  if (!bytes) {
    return Error(kEInval);
  }
  return WriteExactly(target_, address, length, *bytes);
}

std::string GdbSession::breakpoint(std::string_view args, bool insert) {
  // TYPE,ADDR,KIND: software (0) and hardware (1) breakpoints are the same thing here: the core
  // checks addresses itself and never patches the image. Watchpoints are not offered.
  if (args.size() < 2 || args[1] != ',' || (args[0] != '0' && args[0] != '1')) {
    // An empty reply, unlike an error, tells gdb that this kind of breakpoint is not supported at
    // all.
    return {};
  }
  const std::string_view rest = args.substr(2);
  const auto comma = rest.find(',');
  // Without a second comma the whole rest is taken as the address. The KIND field is not looked
  // at.
  const auto address = ParseHexNumber(rest.substr(0, comma));
  if (!address || *address > 0xFFFFFFFFu) {
    return Error(kEInval);
  }
  // Bit 0 of a code address only marks Thumb state. Clearing it makes 0x101 and 0x100 the same
  // breakpoint, so that it can be removed under either form.
  const auto at = static_cast<std::uint32_t>(*address) & ~1u;
  if (insert) {
    // The address is recorded only once the target has accepted it, so the list holds nothing the
    // target refused.
    if (!target_.add_breakpoint(at)) {
      return Error(kEFault);
    }
    breakpoints_.insert(at);
    return "OK";
  }
  // Only addresses this session recorded are passed on to the target for removal.
  if (breakpoints_.erase(at) == 0) {
    return "OK";  // removing a breakpoint twice is not an error for gdb
  }
  target_.remove_breakpoint(at);
  return "OK";
}

std::string GdbSession::query(std::string_view packet) {
  if (packet.starts_with("qSupported")) {
    return "PacketSize=1000;qXfer:features:read+;QStartNoAckMode+;vContSupported+";
  }
  if (packet == "QStartNoAckMode") {
    // The server reads this flag before it handles a packet, so this request is still acknowledged
    // and only the following ones are not.
    no_ack_ = true;
    return "OK";
  }
  if (packet.starts_with("qXfer:features:read:")) {
    // qXfer:features:read:ANNEX:OFFSET,LENGTH
    const std::string_view rest = packet.substr(20);
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos || rest.substr(0, colon) != "target.xml") {
      return "E00";
    }
    std::uint32_t offset = 0;
    std::size_t length = 0;
    if (!ParseAddressLength(rest.substr(colon + 1), offset, length)) {
      return Error(kEInval);
    }
    const std::string_view xml = TargetDescriptionXml();
    // An offset at or past the end gets an empty last chunk. This also keeps substr below from
    // throwing.
    if (offset >= xml.size()) {
      return "l";
    }
    length = std::min(length, kMaxReadBytes);
    const std::string_view part = xml.substr(offset, length);
    // Decided on the plain text, before escaping makes it longer, because gdb counts offsets in
    // decoded bytes. 'm' makes it ask again from the next offset, and 'l' ends the transfer.
    const bool last = offset + part.size() >= xml.size();
    std::string reply(1, last ? 'l' : 'm');
    reply += EscapeBinary(part);
    return reply;
  }
  if (packet == "qC") {
    return "QC1";
  }
  if (packet == "qfThreadInfo") {
    // The list takes two requests: this one names the only thread, and the "l" for qsThreadInfo
    // closes it.
    return "m1";
  }
  if (packet == "qsThreadInfo") {
    return "l";
  }
  if (packet.starts_with("qAttached")) {
    // Tells gdb that it attached to something already there, so quitting gdb detaches and does not
    // kill the machine.
    return "1";
  }
  if (packet.starts_with("qSymbol")) {
    // Ends the symbol exchange at once, as no symbol is asked for.
    return "OK";
  }
  return {};
}

SessionReply GdbSession::resume_at(std::string_view address_hex, bool step) {
  // With no address the core goes on from its present PC. A malformed address or a refused write
  // is answered with an error, and the core does not run.
  if (!address_hex.empty()) {
    const auto address = ParseHexNumber(address_hex);
    if (!address ||
        !target_.write_register(CoreRegister::Pc, static_cast<std::uint32_t>(*address))) {
      return Reply(Error(kEInval));
    }
  }
  return run(step);
}

// Runs the core and returns once it has stopped. Around a resume the server's hooks start and join
// its watcher thread, so Ctrl-C gets through meanwhile and the connection is back on this thread
// before the reply goes out. A step runs without the hooks.
SessionReply GdbSession::run(bool step) {
  StopInfo stop;
  if (step) {
    stop = target_.step();
  } else {
    if (hooks_ != nullptr) {
      hooks_->before_resume();
    }
    stop = target_.resume();
    if (hooks_ != nullptr) {
      hooks_->after_resume();
    }
  }
  return stop_reply(stop);
}

// Stores the signal for the stop and builds the packets in sending order. The fault text comes
// before the stop packet because gdb accepts console output only while it still waits for the
// stop.
SessionReply GdbSession::stop_reply(const StopInfo& stop) {
  SessionReply reply;
  switch (stop.reason) {
    case HaltReason::Step:
    case HaltReason::Breakpoint:
      last_signal_ = kSigTrap;
      break;
    case HaltReason::Halted:
      last_signal_ = kSigInt;
      break;
    case HaltReason::Fault:
      last_signal_ = kSigSegv;
      if (!stop.message.empty()) {
        reply.packets.push_back(ConsolePacket(stop.message));
      }
      break;
    case HaltReason::Ended: {
      if (!stop.message.empty()) {
        reply.packets.push_back(ConsolePacket(stop.message));
      }
      constexpr char kDigits[] = "0123456789abcdef";
      // W carries two hex digits, so only the low byte goes to gdb: status 130 becomes W82. The
      // server gets the whole value through reply.exit_code.
      const int code = stop.exit_code & 0xFF;
      reply.packets.push_back(std::string{'W', kDigits[code >> 4], kDigits[code & 0xF]});
      reply.end = SessionEnd::Ended;
      reply.exit_code = stop.exit_code;
      reply.message = stop.message;
      // The run is over, so the W packet stands in place of the T packet below, and last_signal_
      // keeps its earlier value.
      clear_breakpoints();
      return reply;
    }
  }
  reply.packets.push_back(last_stop_packet());
  return reply;
}

}  // namespace quorvel::sim::gdb
