/* Two loadable segments, as the loader expects of a kernel: headers, tables,
   code and read-only data in one executable segment at the start of the
   kernel area, everything writable in a second one. */
ENTRY(kernel_entry)

PHDRS
{
	text PT_LOAD FILEHDR PHDRS FLAGS(5);
	data PT_LOAD FLAGS(6);
	dynamic PT_DYNAMIC FLAGS(6);
}

SECTIONS
{
	. = 0xffffffff80000000 + SIZEOF_HEADERS;
	.hash : { *(.hash) } :text
	.gnu.hash : { *(.gnu.hash) } :text
	.dynsym : { *(.dynsym) } :text
	.dynstr : { *(.dynstr) } :text
	.rela.dyn : { *(.rela.dyn) *(.rela.got) *(.rela.data*) } :text
	.rela.plt : { *(.rela.plt) } :text
	.plt : { *(.plt) *(.plt.*) } :text
	.text : { *(.text .text.*) } :text
	.rodata : { *(.rodata .rodata.*) } :text
	.eh_frame : { *(.eh_frame) } :text

	. = ALIGN(0x1000);
	.dynamic : { *(.dynamic) } :data :dynamic
	.got : { *(.got) } :data
	.got.plt : { *(.got.plt) } :data
	.data : { *(.data .data.* .data.rel.ro*) } :data
	.bss : { *(.bss .bss.* COMMON) } :data

	/DISCARD/ : { *(.note*) *(.comment) *(.interp) }
}
