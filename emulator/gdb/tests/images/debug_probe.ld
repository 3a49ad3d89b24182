/* Flash at 0 with the vector table first; nothing in RAM is initialised by the image. */
MEMORY { FLASH (rx) : ORIGIN = 0, LENGTH = 256K }
SECTIONS {
  .text : { KEEP(*(.vectors)) *(.text*) } > FLASH
}
