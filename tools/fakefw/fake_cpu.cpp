// The processor of the host build (see fake_cpu.h).
#include "fake_cpu.h"

#include <arch_cpu.h>

#include <stdlib.h>

#include <map>
#include <tuple>

#include "host_io.h"

namespace {

struct CpuidAnswer {
	uint32_t	eax, ebx, ecx, edx;
};

uint64_t sNanoseconds = 0;
uint64_t sCounterRate = 2000000000;
// Keyed by leaf and subleaf; arch_cpuid answers zeros for a pair that is not here.
std::map<std::pair<uint32_t, uint32_t>, CpuidAnswer> sCpuid;
uint64_t sCR0 = 0;
fake_cpu::KernelEntry sEntry;
void (*sEntryHook)(void*) = nullptr;
void* sEntryCookie = nullptr;
void (*sPauseHook)(void*) = nullptr;
void* sPauseCookie = nullptr;
void (*sCounterReadHook)(void*) = nullptr;
void* sCounterReadCookie = nullptr;
// Bit 9 is the interrupt flag; bit 1 always reads as one on x86.
uint64_t sFlags = 0x202;

}	// namespace


namespace fake_cpu {

void
Reset()
{
	// The FakeFirmware constructor calls this, so hooks, rates and CPUID answers have to be set
	// after the firmware is made.
	sNanoseconds = 0;
	sCounterRate = 2000000000;
	sCpuid.clear();
	// leaf 1: an on-chip local APIC (EDX bit 9)
	sCpuid[{ 1, 0 }] = { 0, 0, 0, 1u << 9 };
	sCR0 = 0;
	sEntry = KernelEntry();
	sEntryHook = nullptr;
	sEntryCookie = nullptr;
	sPauseHook = nullptr;
	sPauseCookie = nullptr;
	sCounterReadHook = nullptr;
	sCounterReadCookie = nullptr;
	sFlags = 0x202;
	ResetPmTimer();
}


void
SetCounterRate(uint64_t hertz)
{
	sCounterRate = hertz;
}


uint64_t
Nanoseconds()
{
	return sNanoseconds;
}


void
Advance(uint64_t nanoseconds)
{
	sNanoseconds += nanoseconds;
}


void
SetCpuid(uint32_t leaf, uint32_t subleaf, uint32_t eax, uint32_t ebx,
	uint32_t ecx, uint32_t edx)
{
	sCpuid[{ leaf, subleaf }] = { eax, ebx, ecx, edx };
}


uint64_t
LastCR0()
{
	return sCR0;
}


const KernelEntry&
LastKernelEntry()
{
	return sEntry;
}


void
SetKernelEntryHook(void (*hook)(void*), void* cookie)
{
	sEntryHook = hook;
	sEntryCookie = cookie;
}


void
SetPauseHook(void (*hook)(void*), void* cookie)
{
	sPauseHook = hook;
	sPauseCookie = cookie;
}


void
SetCounterReadHook(void (*hook)(void*), void* cookie)
{
	sCounterReadHook = hook;
	sCounterReadCookie = cookie;
}


void
Pause()
{
	// The clock moves first, so the hook sees the time at the end of the pause.
	Advance(kPauseTime);
	if (sPauseHook != nullptr)
		sPauseHook(sPauseCookie);
}

}	// namespace fake_cpu


extern "C" uint64
arch_read_tsc(void)
{
	// Each read costs time, so a loop polling the counter makes progress: 20 ns are 40 ticks at 2
	// GHz.
	fake_cpu::Advance(fake_cpu::kCounterReadTime);
	if (sCounterReadHook != nullptr)
		sCounterReadHook(sCounterReadCookie);
	// The product needs 128 bits: at 2 GHz it would overflow 64 bits after about 9.2 simulated
	// seconds.
	return (uint64)((unsigned __int128)sNanoseconds * sCounterRate
		/ 1000000000);
}


extern "C" void
arch_cpuid(uint32 leaf, uint32 subleaf, uint32* _eax, uint32* _ebx,
	uint32* _ecx, uint32* _edx)
{
	CpuidAnswer answer = {};
	auto found = sCpuid.find({ leaf, subleaf });
	if (found != sCpuid.end())
		answer = found->second;
	*_eax = answer.eax;
	*_ebx = answer.ebx;
	*_ecx = answer.ecx;
	*_edx = answer.edx;
}


extern "C" uint64
arch_read_flags(void)
{
	return sFlags;
}


extern "C" void
arch_write_flags(uint64 flags)
{
	sFlags = flags;
}


extern "C" void
arch_write_cr0(uint64 value)
{
	sCR0 = value;
}


extern "C" void
arch_execute_n_instructions(uint32 count)
{
	// about a nanosecond each
	fake_cpu::Advance(count);
}


extern "C" void
arch_enter_kernel(uint64 pageRoot, const void* gdtr, uint64 entry,
	uint64 stackTop, uint64 arguments)
{
	// Everything is recorded before the hook runs, because the hook is expected to leave by
	// longjmp and not come back here.
	sEntry.count++;
	sEntry.pageRoot = pageRoot;
	sEntry.gdtrAddress = (uint64_t)(uintptr_t)gdtr;
	// The descriptor's bytes are copied, so they can be inspected after the caller's storage is
	// gone.
	__builtin_memcpy(sEntry.gdtr, gdtr, sizeof(sEntry.gdtr));
	sEntry.entry = entry;
	sEntry.stackTop = stackTop;
	sEntry.arguments = arguments;
	if (sEntryHook != nullptr)
		sEntryHook(sEntryCookie);

	// Reached without a hook or when the hook returns. The caller has no code for a kernel that
	// comes back, so the process ends.
	const char message[] = "fakefw: the kernel was entered\n";
	host_stderr_write(message, sizeof(message) - 1);
	abort();
}
