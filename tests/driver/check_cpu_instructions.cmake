# Checks that the driver calls which are pure instructions are exactly these, in a built image:
#   SysCtlDelay: cbz r0 (to the bx); subs r0, #1; bne back to the subs; bx lr  (3 cycles a count)
#   IntMasterEnable/IntMasterDisable: mrs r0, PRIMASK; cpsie/cpsid i; bx lr   (old mask returned)
# Usage: cmake -DOBJDUMP=arm-none-eabi-objdump -DIMAGE=<elf or .a> -P check_cpu_instructions.cmake
if(NOT EXISTS "${IMAGE}")
  message(FATAL_ERROR "image ${IMAGE} does not exist: build the target preset first")
endif()

# Prints the instruction lines (mnemonic and operands) of one function.
function(disassemble symbol out_var)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn --disassemble=${symbol} ${IMAGE}
                  OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${IMAGE}")
  endif()
  if(NOT text MATCHES "<${symbol}>:\n(([^\n]+\n)+)")
    message(FATAL_ERROR "${symbol} not found in ${IMAGE}")
  endif()
  string(STRIP "${CMAKE_MATCH_1}" body)
  string(REPLACE "\n" ";" lines "${body}")
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

# Each expected entry is a regular expression for one instruction line, in order.
function(expect symbol)
  disassemble(${symbol} lines)
  list(LENGTH lines count)
  list(LENGTH ARGN expected_count)
  if(NOT count EQUAL expected_count)
    string(REPLACE ";" "\n" shown "${lines}")
    message(FATAL_ERROR "${symbol}: ${count} instructions, expected ${expected_count}:\n${shown}")
  endif()
  set(index 0)
  foreach(pattern IN LISTS ARGN)
    list(GET lines ${index} line)
    if(NOT line MATCHES "${pattern}")
      message(FATAL_ERROR "${symbol}: instruction ${index} is '${line}', expected /${pattern}/")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  message(STATUS "${symbol}: ok")
endfunction()

expect(SysCtlDelay
  "\tcbz\tr0, [0-9a-f]+ <SysCtlDelay\\+0x6>"
  "\tsubs\tr0, #1$"
  "\tbne(\\.n)?\t[0-9a-f]+ <SysCtlDelay\\+0x2>"
  "\tbx\tlr$")
expect(IntMasterEnable "\tmrs\tr0, PRIMASK" "\tcpsie\ti" "\tbx\tlr")
expect(IntMasterDisable "\tmrs\tr0, PRIMASK" "\tcpsid\ti" "\tbx\tlr")
