/* the multiboot2 header first: GRUB looks for it in the first 32 KiB */
ENTRY(_start)
SECTIONS
{
	. = 0x100000;
	.text : { *(.multiboot) *(.text) }
	.rodata : { *(.rodata) }
	.data : { *(.data) }
	/DISCARD/ : { *(.note*) *(.comment) }
}
