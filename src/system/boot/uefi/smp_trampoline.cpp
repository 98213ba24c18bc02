/*
 * The start-up program of the further processors, entered in real mode at
 * the start of its page (vector = page number). It is copied before use and
 * refers to nothing outside itself but the start-up block, whose address is
 * the operand of its second instruction (smp_trampoline_args); everything
 * else comes from the block: its own address (code_physical), the
 * descriptor tables, the page root, the entry, the arguments and the stack.
 *
 * Registers kept across the modes: ebp the block's address, esi the
 * program's own address.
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
	"	xor %esp, %esp\n"					// the stack starts at the block
	"	popl %esi\n"						// code_physical
	"	popl %ecx\n"						// temp_gdtr, a linear address
	"	sub %ebp, %ecx\n"
	"	lgdtl (%ecx)\n"
	"	mov %cr0, %eax\n"
	"	or $1, %eax\n"
	"	mov %eax, %cr0\n"
	"	leal (smp_trampoline_32 - smp_trampoline)(%esi), %eax\n"
	"	pushl $0x08\n"
	"	pushl %eax\n"
	"	lretl\n"

	".code32\n"
	"smp_trampoline_32:\n"
	"	mov $0x10, %ax\n"
	"	mov %ax, %ds\n"
	"	mov %ax, %es\n"
	"	mov %ax, %fs\n"
	"	mov %ax, %gs\n"
	"	mov %ax, %ss\n"
	"	lea 8(%ebp), %esp\n"
	"	mov %cr4, %eax\n"
	"	or $0xa0, %eax\n"					// physical address extension, global pages
	"	mov %eax, %cr4\n"
	"	popl %eax\n"						// page_root
	"	mov %eax, %cr3\n"
	"	mov $0xc0000080, %ecx\n"			// extended feature enable
	"	rdmsr\n"
	"	or $0x100, %eax\n"					// long mode
	"	wrmsr\n"
	"	mov %cr0, %eax\n"
	"	or $0x80000000, %eax\n"				// paging: compatibility mode
	"	mov %eax, %cr0\n"
	"	popl %eax\n"						// kernel_gdtr
	"	lgdtl (%eax)\n"
	"	leal (smp_trampoline_64 - smp_trampoline)(%esi), %eax\n"
	"	pushl $0x08\n"
	"	pushl %eax\n"
	"	lretl\n"

	".code64\n"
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
	"	mov %ebp, %esp\n"					// zero-extended: the block
	"	add $16, %rsp\n"
	"	pop %rax\n"							// entry_point
	"	pop %rdi\n"							// args_address
	"	pop %rsi\n"							// cpu_index
	"	pop %rcx\n"							// stack_end
	"	movq $0, (%rsp)\n"					// busy: the block is free again
	"	mov %rcx, %rsp\n"
	"	xor %ebp, %ebp\n"
	"	pushq $0\n"
	"	popfq\n"
	"	call *%rax\n"
	"1:	cli\n"
	"	hlt\n"
	"	jmp 1b\n"
	"smp_trampoline_end:\n"
	".code64\n");
