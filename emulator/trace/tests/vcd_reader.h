// A strict Value Change Dump reader for tests: it accepts only what the format allows (declared
// identifiers, a value kind that matches the variable, strictly increasing time stamps, complete
// $...$end sections) and throws std::runtime_error naming the first thing it rejects.
#ifndef QUORVEL_EMULATOR_TRACE_TESTS_VCD_READER_H
#define QUORVEL_EMULATOR_TRACE_TESTS_VCD_READER_H

#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::sim::testing {

// Splits a dump into tokens at white space and walks them with one index, first through the header
// sections and then through the value changes. The header fills a table of variables by identifier
// code; the body looks each code up there and files the change under the variable's name. Tests
// then query the finished VcdTrace by name with of() and at(). A rejected token ends the parse
// with an exception, so no partial trace is returned.
struct VcdVar {
  std::string type;  // "wire" or "real"
  unsigned size = 0;
  std::string name;
};

// Values stay as the text of the dump, so tests compare strings such as "2.7" and also check how a
// number was written.
struct VcdChange {
  std::uint64_t time = 0;
  std::string value;  // "0", "1", "x", "z" for a wire; the number for a real
};

struct VcdTrace {
  std::string timescale;
  std::vector<std::string> scopes;
  std::map<std::string, VcdVar> vars;                     // by identifier code
  std::map<std::string, std::vector<VcdChange>> changes;  // by variable name, time order
  std::uint64_t end_time = 0;

  // An unknown name gives the same empty list as a variable without changes. That list is static
  // so that the returned reference stays valid.
  const std::vector<VcdChange>& of(const std::string& name) const {
    static const std::vector<VcdChange> kNone;
    const auto it = changes.find(name);
    return it == changes.end() ? kNone : it->second;
  }
  // The value of `name` at `time` (the last change at or before it).
  std::string at(const std::string& name, std::uint64_t time) const {
    // Stays empty when `time` lies before the first change. Of several changes at one time the
    // last wins: "z" and then "0" at time 0 reads as "0".
    std::string value;
    for (const auto& c : of(name)) {
      if (c.time > time) {
        break;
      }
      value = c.value;
    }
    return value;
  }
};

inline VcdTrace ReadVcd(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> tokens;
  // Line breaks carry no meaning here, and "1 ns" arrives as two tokens.
  for (std::string t; in >> t;) {
    tokens.push_back(t);
  }
  VcdTrace trace;
  std::size_t i = 0;
  // Always throws, so the code after a call may rely on the check having passed. The number in the
  // message is the current token index.
  auto fail = [&](const std::string& why) {
    throw std::runtime_error("VCD token " + std::to_string(i) + ": " + why);
  };
  // Expects `i` on the section keyword and leaves it just past the matching $end, returning the
  // tokens between them.
  auto until_end = [&]() {
    std::vector<std::string> body;
    for (++i; i < tokens.size() && tokens[i] != "$end"; ++i) {
      body.push_back(tokens[i]);
    }
    if (i == tokens.size()) {
      fail("section without $end");
    }
    ++i;
    return body;
  };
  bool definitions_done = false;
  while (!definitions_done) {
    if (i >= tokens.size()) {
      fail("no $enddefinitions");
    }
    // The reference stays good while `i` moves on, because the token list no longer changes.
    const std::string& t = tokens[i];
    if (t == "$version" || t == "$comment" || t == "$date") {
      until_end();
    } else if (t == "$timescale") {
      auto body = until_end();
      std::string joined;
      // Joining the parts makes "1 ns" and "1ns" equal, so one spelling of each unit is enough
      // below.
      for (const auto& b : body) {
        joined += b;
      }
      if (joined != "1ns" && joined != "1us" && joined != "1ps" && joined != "10ns" &&
          joined != "100ns" && joined != "1ms" && joined != "1s") {
        fail("bad timescale " + joined);
      }
      trace.timescale = joined;
    } else if (t == "$scope") {
      auto body = until_end();
      if (body.size() != 2 || body[0] != "module") {
        fail("bad $scope");
      }
      // Scopes are kept as a flat list in order of appearance; $upscope does not remove one.
      trace.scopes.push_back(body[1]);
    } else if (t == "$upscope") {
      if (!until_end().empty()) {
        fail("bad $upscope");
      }
    } else if (t == "$var") {
      auto body = until_end();
      // The four parts are type, size, identifier code and name, as in "wire 1 ! PA4".
      if (body.size() != 4 || (body[0] != "wire" && body[0] != "real")) {
        fail("bad $var");
      }
      VcdVar var{body[0], static_cast<unsigned>(std::stoul(body[1])), body[3]};
      if ((var.type == "wire" && var.size != 1) || (var.type == "real" && var.size != 64)) {
        fail("bad $var size");
      }
      // emplace leaves an existing entry alone and reports false, which exposes a repeated code.
      if (!trace.vars.emplace(body[2], var).second) {
        fail("identifier declared twice: " + body[2]);
      }
    } else if (t == "$enddefinitions") {
      if (!until_end().empty()) {
        fail("bad $enddefinitions");
      }
      definitions_done = true;
    } else {
      fail("unexpected in header: " + t);
    }
  }
  if (trace.timescale.empty() || trace.scopes.empty()) {
    fail("no timescale or scope");
  }
  // Tells "no stamp yet" from time 0, so that a first "#0" is accepted although `now` is already
  // 0.
  bool have_time = false;
  std::uint64_t now = 0;
  // Checks one change against its declaration and stores it at the current time. Appending keeps
  // each list in time order because stamps only increase.
  auto record = [&](const std::string& code, const std::string& value, bool real) {
    const auto it = trace.vars.find(code);
    if (it == trace.vars.end()) {
      fail("undeclared identifier " + code);
    }
    if ((it->second.type == "real") != real) {
      fail("value kind does not match " + it->second.name);
    }
    if (!have_time) {
      fail("value before the first time stamp");
    }
    trace.changes[it->second.name].push_back({now, value});
  };
  while (i < tokens.size()) {
    const std::string& t = tokens[i];
    if (t == "$dumpvars" || t == "$end") {
      ++i;  // the values inside $dumpvars are ordinary changes
    } else if (t[0] == '#') {
      // A lone "#" is refused by the length test, and a sign or fraction by the digit test.
      if (t.size() < 2 || t.find_first_not_of("0123456789", 1) != std::string::npos) {
        fail("bad time stamp " + t);
      }
      const std::uint64_t time = std::stoull(t.substr(1));
      if (have_time && time <= now) {
        fail("time stamp " + t + " does not increase");
      }
      now = time;
      have_time = true;
      ++i;
    } else if (t[0] == 'r' || t[0] == 'R') {
      if (i + 1 >= tokens.size()) {
        fail("real value without identifier");
      }
      // stod stops quietly at the first character it cannot use, so "1.5x" would pass as 1.5.
      // Comparing the count with the text length demands that the whole token is a number.
      std::size_t used = 0;
      try {
        (void)std::stod(t.substr(1), &used);
      } catch (const std::logic_error&) {
        // stod reports bad text and out-of-range values with exceptions derived from logic_error;
        // both end up as a bad real.
        used = 0;
      }
      if (used == 0 || used != t.size() - 1) {
        fail("bad real " + t);
      }
      record(tokens[i + 1], t.substr(1), true);
      // A real takes two tokens, the value and the code, whereas a wire change such as "1!" is a
      // single one.
      i += 2;
    } else if (t.size() >= 2 && (t[0] == '0' || t[0] == '1' || t[0] == 'x' || t[0] == 'z')) {
      record(t.substr(1), t.substr(0, 1), false);
      ++i;
    } else {
      fail("unexpected in body: " + t);
    }
  }
  // The last stamp counts even when no change follows it, which is how a closing "#100" sets the
  // end.
  trace.end_time = now;
  return trace;
}

}  // namespace quorvel::sim::testing

#endif
