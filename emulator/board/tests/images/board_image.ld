/* Layout of the board test images: vectors and code in flash at 0, data in SRAM.
   Symbols needed: Reset_Handler (vector 1). Symbols defined: none beyond the sections. */
MEMORY
{
  FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 256K
  SRAM (rwx) : ORIGIN = 0x20000000, LENGTH = 32K
}
SECTIONS
{
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > FLASH
  .bss (NOLOAD) : { *(.bss*) } > SRAM
}
