/* Where the program's parts lie in its file, inserted into lld's default layout.
 *
 * A start from a cold cache reads the program file from disk, and the kernel reads a mapped file
 * in large blocks around each page first touched (as much as the disk's read-ahead, 8 MB on some
 * machines). In lld's default layout the writable data lies after all the code, at the file's
 * end: the loader writes it at every start, and the blocks around it and around the tables at
 * the file's head cover the whole file. Here the writable data and the stubs that every call into
 * a shared library goes through lie right after the head, and the code follows in the order of
 * cmake/tarnwell.order, the code crawls run first. A start then reads the head, the data and the
 * code crawls run, not the code at the file's end that they never run, nor the symbol tables
 * behind it. */
SECTIONS {
  .tdata : { *(.tdata .tdata.*) }
  .tbss : { *(.tbss .tbss.*) }
  .init_array : {
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))
    KEEP(*(.init_array .ctors))
  }
  .fini_array : {
    KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*) SORT_BY_INIT_PRIORITY(.dtors.*)))
    KEEP(*(.fini_array .dtors))
  }
  .data.rel.ro : { *(.data.rel.ro.local .data.rel.ro.local.* .data.rel.ro .data.rel.ro.*) }
  .dynamic : { *(.dynamic) }
  .got : { *(.got) }
  .got.plt : { *(.got.plt) }
  .data : { *(.data .data.*) }
  .tm_clone_table : { *(.tm_clone_table) }
  .bss : { *(.bss .bss.*) *(COMMON) }
} INSERT BEFORE .text;

SECTIONS {
  .init : { KEEP(*(SORT_NONE(.init))) }
  .fini : { KEEP(*(SORT_NONE(.fini))) }
  .plt : { *(.plt) *(.iplt) }
} INSERT BEFORE .text;

/* Nothing the loader reads in the file's second to fourth pages. To start the program the kernel
 * reads the file's first page, and the cache takes the first four; the second is marked as the
 * point where reading ahead goes on. The first touch of that page after the loader has mapped
 * the file starts a read of everything behind the loader's first block, to the file's end. The
 * symbol tables the loader reads start after this gap. */
SECTIONS {
  .tw_head_gap : { BYTE(0); . = ALIGN(0x4000); }
} INSERT BEFORE .dynsym;
