/* Link description of quorvel for the TM4C123GH6PM: vector table first at flash address 0,
 * code, read-only data, the copy-and-zero table and the start values of the initialised block;
 * in SRAM the initialised block from 0x20000000, the zeroed block, and the stack last.
 * Every fixed address below is checked by an ASSERT whose message says what to fix; the
 * slots are checked in address order, so the first message printed names the cause.
 *
 * Symbol contract.
 *   Needs (input):
 *     section RESET          start-up: __Vectors (155 words) then Reset_Handler, NmiSR,
 *                            FaultISR, IntDefaultHandler
 *     __Vectors, __Vectors_End, Reset_Handler   start-up: table bounds and reset entry
 *     sections HEAP, STACK   start-up: heap (0 bytes) and stack (256 bytes), 8-aligned
 *     __rt_work_area         runtime: its 96-byte zeroed work area (.bss.__rt_work_area)
 *     .data.__rt_initialised_block   runtime: empty marker that keeps .data in the load image
 *     __rt_copy_op_copy, __rt_copy_op_zero   runtime: operation codes of the table
 *     __rt_copy_length_unit  runtime: bytes per unit of its length field (must be 1)
 *   and, by input section name (.data.<name> or .bss.<name>):
 *     flag, value, sum, pui32ADC0Value       main: measurement state
 *     _ZL10g_ui32Base, _ZZ8UARTgetsE10bLastWasCR   uartstdio: g_ui32Base, UARTgets' bLastWasCR
 *   Defines:
 *     __rt_copy_table_start, __rt_copy_table_end   bounds of the copy-and-zero table: entries
 *                            of four words {source, destination, length, operation};
 *                            LENGTHS ARE IN BYTES, and both lengths are whole words
 *     __rt_zero_start, __rt_zero_end               bounds of the zeroed block (.bss to stack top)
 *     __rt_stack_base, __rt_stack_top              lowest address of STACK and one past it
 */

ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
  SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 32K
}

SECTIONS
{
  RESET 0x00000000 :
  {
    KEEP(*(RESET))
  } > FLASH

  .text :
  {
    . = ALIGN(4);
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
  } > FLASH

  .rodata :
  {
    . = ALIGN(4);
    *(.rodata .rodata.*)
  } > FLASH

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > FLASH

  /* The runtime runs no constructors: these must stay empty (checked below). */
  .init_array : { KEEP(*(.preinit_array*)) KEEP(*(.init_array*)) KEEP(*(.ctors*)) } > FLASH
  .fini_array : { KEEP(*(.fini_array*)) KEEP(*(.dtors*)) } > FLASH

  /* Copy-and-zero table, laid out as the contract above says. */
  .copy_table (READONLY) : ALIGN(4)
  {
    . = ALIGN(4);
    __rt_copy_table_start = .;
    LONG(LOADADDR(.data))  LONG(ADDR(.data))  LONG(SIZEOF(.data))  LONG(__rt_copy_op_copy)
    LONG(0)                LONG(__rt_zero_start)   LONG(__rt_zero_end - __rt_zero_start)
                                                                    LONG(__rt_copy_op_zero)
    __rt_copy_table_end = .;
  } > FLASH

  /* Initialised block, 20 bytes from 0x20000000, in this order. A variable may come as
   * .data.<name> or .bss.<name>: either way its start value (0) is in the load image,
   * because the runtime's marker section gives this output section contents. KEEP holds each
   * slot even when nothing references the variable (UARTgets may be dropped by the link while
   * its bLastWasCR keeps its address). */
  .data : ALIGN(4)
  {
    KEEP(*(.data.__rt_initialised_block))
    KEEP(*(.data.flag .bss.flag))
    ASSERT(ABSOLUTE(.) == 0x20000001, "SRAM 0x20000000: user/main.cpp must define the 1-byte unsigned char `flag` with external linkage (section .data.flag or .bss.flag)");
    . = ALIGN(4);
    KEEP(*(.data.value .bss.value))
    ASSERT(ABSOLUTE(.) == 0x20000008, "SRAM 0x20000004: user/main.cpp must define the 4-byte int `value` with external linkage (section .data.value or .bss.value)");
    KEEP(*(.data.sum .bss.sum))
    ASSERT(ABSOLUTE(.) == 0x2000000C, "SRAM 0x20000008: user/main.cpp must define the 4-byte uint32_t `sum` with external linkage (section .data.sum or .bss.sum)");
    KEEP(*(.data._ZL10g_ui32Base .bss._ZL10g_ui32Base))
    ASSERT(ABSOLUTE(.) == 0x20000010, "SRAM 0x2000000C: utils/uartstdio.cpp must define the 4-byte file-static `g_ui32Base` (section .bss._ZL10g_ui32Base or .data._ZL10g_ui32Base)");
    KEEP(*(.data._ZZ8UARTgetsE10bLastWasCR .bss._ZZ8UARTgetsE10bLastWasCR))
    ASSERT(ABSOLUTE(.) == 0x20000011, "SRAM 0x20000010: the extern-C UARTgets in utils/uartstdio.cpp must hold the 1-byte function-local static `bLastWasCR` (section .bss._ZZ8UARTgetsE10bLastWasCR)");
    /* Anything else here breaks the 20-byte size check below. */
    *(.data .data.*)
    . = ALIGN(4);
  } > SRAM AT > FLASH

  /* Zeroed block, 388 bytes from 0x20000014 up to the stack top: .bss, HEAP, STACK. Kept in
   * three output sections so that the 8-byte alignment of the regions does not move .bss. */
  .bss (NOLOAD) : ALIGN(4)
  {
    __rt_zero_start = .;
    KEEP(*(.bss.pui32ADC0Value .data.pui32ADC0Value))
    ASSERT(ABSOLUTE(.) == 0x20000034, "SRAM 0x20000014: user/main.cpp must define the 32-byte uint32_t array `pui32ADC0Value[8]` with external linkage (section .bss.pui32ADC0Value)");
    KEEP(*(.bss.__rt_work_area))
    ASSERT(ABSOLUTE(.) == 0x20000094, "SRAM 0x20000034: the runtime's 96-byte work area (runtime/rt_start.S) must follow pui32ADC0Value");
    /* Anything else here breaks the 388-byte size check below. */
    *(.bss .bss.* COMMON)
  } > SRAM

  .heap (NOLOAD) : ALIGN(8)
  {
    KEEP(*(HEAP))
  } > SRAM

  .stack (NOLOAD) : ALIGN(8)
  {
    __rt_stack_base = .;
    KEEP(*(STACK))
    __rt_stack_top = .;
    __rt_zero_end = .;
  } > SRAM

  /* Sections the linker makes for indirect functions; the firmware has none (checked below). */
  .iplt : { *(.iplt) } > FLASH
  .igot.plt : { *(.igot.plt) } > FLASH
  .rel.dyn : { *(.rel.iplt) } > FLASH

  /* Not loaded: build attributes, tool identification and debug information. The link runs
   * with --orphan-handling=error, so every other input section must be named above. */
  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
  .comment 0 : { *(.comment) }
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
  .debug_frame 0 : { *(.debug_frame) }
  .debug_str 0 : { *(.debug_str) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_loc 0 : { *(.debug_loc) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_ranges 0 : { *(.debug_ranges) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_macinfo 0 : { *(.debug_macinfo) }
  .debug_macro 0 : { *(.debug_macro) }
  .debug_pubnames 0 : { *(.debug_pubnames) }
  .debug_pubtypes 0 : { *(.debug_pubtypes) }
  .debug_addr 0 : { *(.debug_addr) }
  .debug_str_offsets 0 : { *(.debug_str_offsets) }
  .debug_names 0 : { *(.debug_names) }
  /DISCARD/ : { *(.note.GNU-stack) *(.gnu_debuglink) }
}

/* Vector table and reset path. Thumb function symbols carry bit 0; compare without it. */
ASSERT(__Vectors == 0, "__Vectors (section RESET) must be the first thing in flash, at address 0")
ASSERT(__Vectors_End - __Vectors == 620, "the vector table must be 620 bytes: 155 words, vectors 0 to 154")
ASSERT((Reset_Handler & ~1) == 0x26C, "Reset_Handler must directly follow the vector table at 0x26C")

/* SRAM layout: 20 + 388 = 408 bytes, stack top 0x20000198. */
ASSERT(ADDR(.data) == 0x20000000, "the initialised block must start at SRAM 0x20000000")
ASSERT(SIZEOF(.data) == 20, ".data must be exactly 20 bytes: flag, value, sum, g_ui32Base, bLastWasCR (see the map file for any other initialised variable, and remove it)")
ASSERT(__rt_zero_start == 0x20000014, "the zeroed block must start at 0x20000014, right after the initialised block")
ASSERT(__rt_zero_end - __rt_zero_start == 388, "the zeroed block must be exactly 388 bytes: pui32ADC0Value, the runtime work area, HEAP and STACK (see the map file for any other zero-initialised variable, and remove it)")
ASSERT(SIZEOF(.heap) == 0, "the heap must be empty (HEAP_SIZE in start-up/boot_vectors.S)")
ASSERT(__rt_stack_top - __rt_stack_base == 256, "STACK must be 256 bytes (STACK_SIZE in start-up/boot_vectors.S)")
ASSERT(__rt_stack_top == 0x20000198, "the stack top (vector 0) must be 0x20000198, the first address past the SRAM image")

/* Copy-and-zero table: units, alignment and shape. */
ASSERT(__rt_copy_length_unit == 1, "runtime/rt_start.S counts table lengths in units other than the bytes this table holds")
ASSERT(__rt_copy_table_end - __rt_copy_table_start == 32, "the copy-and-zero table must be two entries of four words")
ASSERT(SIZEOF(.data) % 4 == 0 && ADDR(.data) % 4 == 0 && LOADADDR(.data) % 4 == 0, "the copied block must be whole words on word boundaries")
ASSERT((__rt_zero_end - __rt_zero_start) % 4 == 0 && __rt_zero_start % 4 == 0, "the zeroed block must be whole words on a word boundary")

/* No indirect functions. */
ASSERT(SIZEOF(.iplt) == 0 && SIZEOF(.igot.plt) == 0 && SIZEOF(.rel.dyn) == 0, "indirect functions (ifunc) are not supported on this target")

/* The runtime calls no constructors or destructors. */
ASSERT(SIZEOF(.init_array) == 0, "static constructors are not run by this runtime: make the object constant-initialised")
ASSERT(SIZEOF(.fini_array) == 0, "static destructors are never run: main does not return")
