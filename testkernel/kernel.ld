/*
 * The test kernel: linked for the start of the kernel area. Headers, the
 * dynamic tables, code and read-only data form the executable segment,
 * everything writable the second one, as the loader expects of a kernel.
 */
ENTRY(_start)

PHDRS
{
	text PT_LOAD FILEHDR PHDRS FLAGS(5);
	data PT_LOAD FLAGS(6);
	dynamic PT_DYNAMIC FLAGS(6);
}

SECTIONS
{
	. = 0xffffffff80000000;
	__kernel_start = .;
	. += SIZEOF_HEADERS;
	.hash : { *(.hash) } :text
	.gnu.hash : { *(.gnu.hash) } :text
	.dynsym : { *(.dynsym) } :text
	.dynstr : { *(.dynstr) } :text
	.rela.dyn : { *(.rela.*) } :text
	.text : { *(.text .text.*) } :text
	.rodata : { *(.rodata .rodata.*) } :text
	.eh_frame_hdr : { *(.eh_frame_hdr) } :text
	.eh_frame : { *(.eh_frame) } :text

	. = ALIGN(0x1000);
	.dynamic : { *(.dynamic) } :data :dynamic
	.got : { *(.got) *(.got.plt) } :data
	.data : { *(.data .data.* .data.rel.ro*) } :data
	.bss : { *(.bss .bss.* COMMON) } :data

	/DISCARD/ : { *(.note*) *(.comment) *(.interp) }
}
