/*
 * The stand-in kernel GRUB boots in the boot benchmark: a multiboot2 image
 * that writes the test kernel's first line to COM1 and ends the run through
 * QEMU's debug-exit port. boot-bench pads it (.data, pad.bin) to the size of
 * the test kernel, so that both loaders read as much.
 */
	.section .multiboot, "a"
	.balign 8
header:
	.long 0xe85250d6					/* magic */
	.long 0								/* i386 protected mode */
	.long header_end - header
	.long -(0xe85250d6 + (header_end - header))
	.short 0, 0							/* the end tag */
	.long 8
header_end:

	.text
	.code32
	.globl _start
_start:
	cli
	mov $message, %esi
1:	movb (%esi), %bl
	test %bl, %bl
	jz 3f
2:	mov $0x3fd, %dx						/* line status: transmitter empty */
	inb %dx, %al
	test $0x20, %al
	jz 2b
	mov $0x3f8, %dx
	mov %bl, %al
	outb %al, %dx
	inc %esi
	jmp 1b
3:	mov $0x10, %al						/* the test kernel's pass code */
	outb %al, $0xf4
4:	hlt
	jmp 4b

	.section .rodata
message:
	.asciz "\r\nKavro test kernel: entered on processor 0\r\n"

	.data
	.incbin "pad.bin"
