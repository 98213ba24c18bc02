/*
 * Exceptions: without handlers a fault would reset the machine silently.
 * Every processor loads the same table; a fault is reported as a failure
 * and ends the run.
 */
#include "kernel.h"

#include "arch.h"
#include "console.h"

namespace {

struct __attribute__((packed)) Gate {
	uint16_t	offsetLow;
	uint16_t	selector;
	uint8_t		ist;
	uint8_t		type;
	uint16_t	offsetMiddle;
	uint32_t	offsetHigh;
	uint32_t	reserved;
};

struct __attribute__((packed)) TableRegister {
	uint16_t	limit;
	uint64_t	base;
};

const int kVectors = 32;
// present, ring 0, 64-bit interrupt gate
const uint8_t kInterruptGate = 0x8e;
const uint16_t kKernelCode = 0x08;

Gate sTable[kVectors];

}	// namespace

// One stub per vector; those without an error code push a zero so that the
// frame is the same for all: vector, error code, then what the processor
// pushed (rip, cs, rflags, rsp, ss).
__asm__(
	".text\n"
	".macro exception_stub vector, error\n"
	"exception_stub_\\vector:\n"
	"	.if \\error == 0\n"
	"	push $0\n"
	"	.endif\n"
	"	push $\\vector\n"
	"	jmp exception_common\n"
	".endm\n"
	"exception_stub 0, 0\n exception_stub 1, 0\n exception_stub 2, 0\n"
	"exception_stub 3, 0\n exception_stub 4, 0\n exception_stub 5, 0\n"
	"exception_stub 6, 0\n exception_stub 7, 0\n exception_stub 8, 1\n"
	"exception_stub 9, 0\n exception_stub 10, 1\n exception_stub 11, 1\n"
	"exception_stub 12, 1\n exception_stub 13, 1\n exception_stub 14, 1\n"
	"exception_stub 15, 0\n exception_stub 16, 0\n exception_stub 17, 1\n"
	"exception_stub 18, 0\n exception_stub 19, 0\n exception_stub 20, 0\n"
	"exception_stub 21, 1\n exception_stub 22, 0\n exception_stub 23, 0\n"
	"exception_stub 24, 0\n exception_stub 25, 0\n exception_stub 26, 0\n"
	"exception_stub 27, 0\n exception_stub 28, 0\n exception_stub 29, 1\n"
	"exception_stub 30, 1\n exception_stub 31, 0\n"
	"exception_common:\n"
	"	mov %rsp, %rdi\n"
	"	and $-16, %rsp\n"
	"	call exception_handler\n"
	"2:	cli\n"
	"	hlt\n"
	"	jmp 2b\n"
	".section .data.rel.ro, \"aw\"\n"
	".balign 8\n"
	"exception_stubs:\n"
	".irp vector, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,"
		"22,23,24,25,26,27,28,29,30,31\n"
	"	.quad exception_stub_\\vector\n"
	".endr\n"
	".text\n");

extern "C" const uint64_t exception_stubs[kVectors];


extern "C" [[noreturn]] void
exception_handler(const uint64_t* frame)
{
	Line line;
	line << "FAIL exception: vector " << frame[0] << " error ";
	line.Hex(frame[1]) << " rip ";
	line.Hex(frame[2]) << " rsp ";
	line.Hex(frame[5]) << " cr2 ";
	line.Hex(read_cr2()) << " on the processor with APIC id "
		<< (uint64_t)current_apic_id();
	line.End();
	exit_qemu(TEST_KERNEL_FAIL);
}


void
install_exception_handlers()
{
	// the first processor fills the table; the others find it filled, as
	// they run before it
	for (int i = 0; i < kVectors; i++) {
		uint64_t handler = exception_stubs[i];
		Gate gate;
		gate.offsetLow = handler & 0xffff;
		gate.selector = kKernelCode;
		gate.ist = 0;
		gate.type = kInterruptGate;
		gate.offsetMiddle = (handler >> 16) & 0xffff;
		gate.offsetHigh = handler >> 32;
		gate.reserved = 0;
		sTable[i] = gate;
	}

	TableRegister tableRegister;
	tableRegister.limit = sizeof(sTable) - 1;
	tableRegister.base = (uint64_t)sTable;
	__asm__ volatile("lidt %0" : : "m"(tableRegister));
}
