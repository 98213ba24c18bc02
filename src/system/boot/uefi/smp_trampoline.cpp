/*
 * The start-up program of the further processors, entered in real mode at
 * the start of its page (vector = page number) by every further processor at
 * once. It is copied before use and refers to nothing outside itself but the
 * start-up block, whose address is the operand of its second instruction
 * (smp_trampoline_args); everything else comes from the block: its own
 * address (code_physical), the descriptor tables, the far jump targets, the
 * page root, the entry, the arguments and each processor's index and stack.
 *
 * Until a processor has found its slot it only reads the block (the mode
 * switches jump through the block's targets instead of pushing them), since
 * the others read the same bytes at the same time.
 *
 * Registers kept across the modes: ebp the block's address, esi the
 * program's own address. The block's field offsets are checked against
 * ap_start_block in smp.cpp.
 */
__asm__(
	".text\n"
	".balign 16\n"
	".globl smp_trampoline\n"
	".globl smp_trampoline_args\n"
	".globl smp_trampoline_end\n"
	".code16\n"
	"smp_trampoline:\n"
	"	cli\n"
	"	.byte 0x66, 0xbd\n"					// mov $imm32, %ebp
	"smp_trampoline_args:\n"
	"	.long 0\n"
	"	mov %ebp, %ebx\n"
	"	shr $4, %ebx\n"
	"	mov %bx, %ss\n"
	"	mov %bx, %ds\n"
	"	xor %esp, %esp\n"					// read from the block's start
	"	popl %esi\n"						// code_physical
	"	popl %ecx\n"						// temp_gdtr, a linear address
	"	sub %ebp, %ecx\n"
	"	lgdtl (%ecx)\n"
	"	mov %cr0, %eax\n"
	"	or $1, %eax\n"
	"	mov %eax, %cr0\n"
	"	.byte 0x66, 0xff, 0x2e\n"			// ljmpl *%ds:jump32_offset
	"	.word 40\n"

	".code32\n"
	".globl smp_trampoline_32\n"
	"smp_trampoline_32:\n"
	"	mov $0x10, %ax\n"
	"	mov %ax, %ds\n"
	"	mov %ax, %es\n"
	"	mov %ax, %fs\n"
	"	mov %ax, %gs\n"
	"	mov %ax, %ss\n"
	"	mov %cr4, %eax\n"
	"	or $0xa0, %eax\n"					// physical address extension, global pages
	"	mov %eax, %cr4\n"
	"	mov 8(%ebp), %eax\n"				// page_root
	"	mov %eax, %cr3\n"
	"	mov $0xc0000080, %ecx\n"			// extended feature enable
	"	rdmsr\n"
	"	or $0x100, %eax\n"					// long mode
	"	wrmsr\n"
	"	mov %cr0, %eax\n"
	"	or $0x80000000, %eax\n"				// paging: compatibility mode
	"	mov %eax, %cr0\n"
	"	mov 12(%ebp), %eax\n"				// kernel_gdtr
	"	lgdtl (%eax)\n"
	"	ljmpl *46(%ebp)\n"					// jump64_offset

	".code64\n"
	".globl smp_trampoline_64\n"
	"smp_trampoline_64:\n"
	"	mov $0x10, %ax\n"
	"	mov %ax, %ss\n"
	"	xor %eax, %eax\n"
	"	mov %ax, %ds\n"
	"	mov %ax, %es\n"
	"	mov %ax, %fs\n"
	"	mov %ax, %gs\n"
	"	mov %cr0, %rax\n"
	"	or $0x10000, %rax\n"				// write protection
	"	and $~0x6, %rax\n"					// no coprocessor emulation
	"	mov %rax, %cr0\n"
	"	fninit\n"
	"	mov %cr4, %rax\n"
	"	or $0x600, %rax\n"					// FXSAVE, SIMD exceptions
	"	mov %rax, %cr4\n"
	"	mov %ebp, %ebp\n"					// the upper half is undefined
	"	mov $1, %eax\n"
	"	cpuid\n"
	"	shr $24, %ebx\n"					// the initial APIC id
	"	mov 32(%rbp), %ecx\n"				// slot_count
	"	xor %edx, %edx\n"
	"2:	cmp %ecx, %edx\n"
	"	jae 9f\n"							// not in the table: stop
	"	movzbl 88(%rbp,%rdx), %eax\n"		// apic_id[slot]
	"	cmp %ebx, %eax\n"
	"	je 3f\n"
	"	inc %edx\n"
	"	jmp 2b\n"
	"3:	movb $1, 152(%rbp,%rdx)\n"			// state[slot]: arrived
	"4:	pause\n"
	"	cmpl $0, 36(%rbp)\n"				// go
	"	je 4b\n"
	"	mov 216(%rbp,%rdx,4), %esi\n"		// cpu_index[slot]
	"	cmp $-1, %esi\n"
	"	je 9f\n"
	"	mov 472(%rbp,%rdx,8), %rsp\n"		// stack_end[slot]
	"	mov 16(%rbp), %rax\n"				// entry_point
	"	mov 24(%rbp), %rdi\n"				// args_address
	"	movb $2, 152(%rbp,%rdx)\n"			// state[slot]: taken, block free
	"	xor %ebp, %ebp\n"
	"	pushq $0\n"
	"	popfq\n"
	"	call *%rax\n"
	"9:	cli\n"
	"	hlt\n"
	"	jmp 9b\n"
	"smp_trampoline_end:\n"
	".code64\n");
