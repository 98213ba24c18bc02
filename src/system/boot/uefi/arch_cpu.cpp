/* The processor instructions of the platform layer (UEFI application). */
#include "arch_cpu.h"


extern "C" uint64
arch_read_tsc(void)
{
	uint32 low, high;
	__asm__ volatile("rdtsc" : "=a"(low), "=d"(high));
	return ((uint64)high << 32) | low;
}


extern "C" void
arch_cpuid(uint32 leaf, uint32 subleaf, uint32* _eax, uint32* _ebx,
	uint32* _ecx, uint32* _edx)
{
	__asm__ volatile("cpuid" : "=a"(*_eax), "=b"(*_ebx), "=c"(*_ecx),
		"=d"(*_edx) : "a"(leaf), "c"(subleaf));
}


extern "C" uint64
arch_read_flags(void)
{
	uint64 flags;
	__asm__ volatile("pushfq; pop %0" : "=r"(flags));
	return flags;
}


extern "C" void
arch_write_flags(uint64 flags)
{
	__asm__ volatile("push %0; popfq" : : "r"(flags) : "cc", "memory");
}


extern "C" void
arch_write_cr0(uint64 value)
{
	__asm__ volatile("mov %0, %%cr0" : : "r"(value) : "memory");
}


extern "C" void
arch_execute_n_instructions(uint32 count)
{
	uint64 rounds = count / 16;
	if (rounds == 0)
		return;
	__asm__ volatile(
		"1:\n"
		"	xor %%eax, %%eax\n xor %%eax, %%eax\n xor %%eax, %%eax\n"
		"	xor %%eax, %%eax\n xor %%eax, %%eax\n xor %%eax, %%eax\n"
		"	xor %%eax, %%eax\n xor %%eax, %%eax\n xor %%eax, %%eax\n"
		"	xor %%eax, %%eax\n xor %%eax, %%eax\n xor %%eax, %%eax\n"
		"	xor %%eax, %%eax\n xor %%eax, %%eax\n xor %%eax, %%eax\n"
		"	xor %%eax, %%eax\n"
		"	loop 1b\n"
		: "+c"(rounds) : : "eax", "cc");
}


// rdi pageRoot, rsi gdtr, rdx entry, rcx stackTop, r8 arguments (System V;
// the function is called through a System V prototype below)
__asm__(
	".text\n"
	".globl arch_enter_kernel_sysv\n"
	".type arch_enter_kernel_sysv, @function\n"
	"arch_enter_kernel_sysv:\n"
	"	cli\n"
	"	mov %rdi, %cr3\n"
	"	lgdt (%rsi)\n"
	// reload CS with the kernel's code selector by a far return
	"	lea 1f(%rip), %rax\n"
	"	pushq $0x08\n"
	"	push %rax\n"
	"	lretq\n"
	"1:\n"
	"	mov $0x10, %ax\n"
	"	mov %ax, %ss\n"
	"	xor %eax, %eax\n"
	"	mov %ax, %ds\n"
	"	mov %ax, %es\n"
	"	mov %ax, %fs\n"
	"	mov %ax, %gs\n"
	"	mov %rcx, %rsp\n"
	"	xor %ebp, %ebp\n"
	"	mov %r8, %rdi\n"
	"	xor %esi, %esi\n"
	// the flags last: the kernel is entered with exactly 0x2
	"	pushq $0x2\n"
	"	popfq\n"
	"	call *%rdx\n"
	"2:	cli\n"
	"	hlt\n"
	"	jmp 2b\n"
	".size arch_enter_kernel_sysv, . - arch_enter_kernel_sysv\n");

extern "C" void arch_enter_kernel_sysv(uint64 pageRoot, const void* gdtr,
	uint64 entry, uint64 stackTop, uint64 arguments)
	__attribute__((sysv_abi, noreturn));


extern "C" void
arch_enter_kernel(uint64 pageRoot, const void* gdtr, uint64 entry,
	uint64 stackTop, uint64 arguments)
{
	arch_enter_kernel_sysv(pageRoot, gdtr, entry, stackTop, arguments);
}
