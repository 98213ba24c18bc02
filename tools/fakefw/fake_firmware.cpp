/*
 * Plays UEFI firmware inside a host process: it fills real boot, runtime, console and serial
 * tables with functions that work on one FakeFirmware object. Constructing the object publishes
 * its tables through the loader's globals, and destroying it puts the former ones back. The
 * services are plain functions without an object argument, so they find their state through
 * sCurrent. Page allocations come from a map of free ranges, and each change to it moves the map
 * key that ExitBootServices checks. Stalls add up in a counter that releases timed keys, while
 * output, resets and calls are recorded for tests to inspect.
 */
#include "fake_firmware.h"

#include "fake_cpu.h"
#include "host_io.h"

#include <efi_platform.h>

#include <string.h>
#include <unistd.h>

#include <algorithm>

#if defined(__SANITIZE_ADDRESS__)
#	include <sanitizer/asan_interface.h>
#endif

namespace {

// The object whose tables are live. Objects nest: each remembers the one before it in fPrevious.
FakeFirmware* sCurrent = nullptr;

const EFI_GUID kSerialIoGuid = SERIAL_IO_PROTOCOL;

bool
same_guid(const EFI_GUID& a, const EFI_GUID& b)
{
	if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
		return false;
	for (int i = 0; i < 8; i++) {
		if (a.Data4[i] != b.Data4[i])
			return false;
	}
	return true;
}

// Does not return, so callers need no path for what follows.
[[noreturn]] void
fake_fatal(const char* message)
{
	host_stderr_write(message, __builtin_strlen(message));
	abort();
}

FakeFirmware*
current()
{
	if (sCurrent == nullptr)
		fake_fatal("fakefw: firmware service called without a FakeFirmware\n");
	return sCurrent;
}

// Fills the table slots that have no implementation; it looks at no arguments, whatever service
// was called.
EFI_STATUS EFIAPI
unsupported()
{
	return EFI_UNSUPPORTED;
}

}	// namespace


FakeFirmware::FakeFirmware()
	:
	fImageHandle((EFI_HANDLE)0x1000),
	fKeyEvent(0),
	fPrevious(sCurrent),
	fSavedImage(kImage),
	fSavedSystemTable(kSystemTable),
	fSavedBootServices(kBootServices),
	fSavedRuntimeServices(kRuntimeServices)
{
	// Handles are plain numbers, counted from here so that they stay apart from the image handle
	// 0x1000.
	fNextHandle = 0x2000;
	fake_cpu::Reset();
	// Set before _InitTables, which takes MaxMode from the size of this list.
	fTextModes = { { 80, 25, true } };
	uint64 base = host_arena_base();
	// The arena starts as a single free range. The map goes from start address to number of pages.
	fFreeRanges[base] = host_arena_size() / EFI_PAGE_SIZE;
	_InitTables();

	// The globals change once the tables are complete. Their former values were saved in the
	// initializer list, before this point.
	sCurrent = this;
	kImage = fImageHandle;
	kSystemTable = &fSystemTable;
	kBootServices = &fBootServices;
	kRuntimeServices = &fRuntimeServices;
}


FakeFirmware::~FakeFirmware()
{
	// Objects have to be destroyed in the reverse order of their construction, or the globals
	// would end up pointing at a dead one.
	sCurrent = fPrevious;
	kImage = fSavedImage;
	kSystemTable = fSavedSystemTable;
	kBootServices = fSavedBootServices;
	kRuntimeServices = fSavedRuntimeServices;
}


FakeFirmware*
FakeFirmware::Current()
{
	return sCurrent;
}


void
FakeFirmware::_InitTables()
{
	// every service answers "unsupported" unless implemented here
	{
		// The fill treats the whole structure as pointers, header included, so header fields and
		// implemented services have to be set after it.
		auto* slots = reinterpret_cast<void**>(&fBootServices);
		for (size_t i = 0; i < sizeof(fBootServices) / sizeof(void*); i++)
			slots[i] = reinterpret_cast<void*>(&unsupported);
		slots = reinterpret_cast<void**>(&fRuntimeServices);
		for (size_t i = 0; i < sizeof(fRuntimeServices) / sizeof(void*); i++)
			slots[i] = reinterpret_cast<void*>(&unsupported);
	}
	fBootServices.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
	fBootServices.Hdr.Revision = EFI_BOOT_SERVICES_REVISION;
	fBootServices.Hdr.HeaderSize = sizeof(fBootServices);
	fBootServices.AllocatePages = _AllocatePages;
	fBootServices.FreePages = _FreePages;
	fBootServices.GetMemoryMap = _GetMemoryMap;
	fBootServices.AllocatePool = _AllocatePool;
	fBootServices.FreePool = _FreePool;
	fBootServices.Stall = _Stall;
	fBootServices.WaitForEvent = _WaitForEvent;
	fBootServices.HandleProtocol = _HandleProtocol;
	fBootServices.LocateProtocol = _LocateProtocol;
	fBootServices.LocateHandle = _LocateHandle;
	fBootServices.ExitBootServices = _ExitBootServices;
	fBootServices.SetWatchdogTimer = _SetWatchdogTimer;
	fRuntimeServices.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
	fRuntimeServices.ResetSystem = _ResetSystem;

	fTextMode = {};
	fTextMode.MaxMode = fTextModes.size();
	fTextMode.Mode = 0;
	fTextMode.Attribute = 0x07;
	fTextMode.CursorVisible = TRUE;
	fConOut.Reset = _OutReset;
	fConOut.OutputString = _OutputString;
	fConOut.TestString = _TestString;
	fConOut.QueryMode = _QueryMode;
	fConOut.SetMode = _SetMode;
	fConOut.SetAttribute = _SetAttribute;
	fConOut.ClearScreen = _ClearScreen;
	fConOut.SetCursorPosition = _SetCursorPosition;
	fConOut.EnableCursor = _EnableCursor;
	// The tables point into this object, so it has to stay at its address while they are in use.
	fConOut.Mode = &fTextMode;

	fConIn.Reset = _InReset;
	fConIn.ReadKeyStroke = _ReadKeyStroke;
	// The address serves just as an identity, which _WaitForEvent compares.
	fConIn.WaitForKey = (EFI_EVENT)&fKeyEvent;

	fSerialMode = {};
	fSerial = {};
	fSerial.Revision = SERIAL_IO_INTERFACE_REVISION;
	fSerial.Reset = _SerialReset;
	fSerial.SetAttributes = _SerialSetAttributes;
	fSerial.Write = _SerialWrite;
	fSerial.Read = _SerialRead;
	fSerial.Mode = &fSerialMode;

	fSystemTable = {};
	fSystemTable.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
	fSystemTable.Hdr.Revision = EFI_SYSTEM_TABLE_REVISION;
	fSystemTable.ConIn = &fConIn;
	fSystemTable.ConOut = &fConOut;
	fSystemTable.StdErr = &fConOut;
	fSystemTable.BootServices = &fBootServices;
	fSystemTable.RuntimeServices = &fRuntimeServices;
	fSystemTable.NumberOfTableEntries = 0;
	fSystemTable.ConfigurationTable = nullptr;
}


void
FakeFirmware::SetTextModes(const std::vector<TextMode>& modes)
{
	fTextModes = modes;
	fTextMode.MaxMode = modes.size();
	// The screen takes the size of mode 0; an empty list leaves it as it was.
	if (!modes.empty())
		fScreen.Resize(modes[0].columns, modes[0].rows);
}


std::string
FakeFirmware::OutputText() const
{
	std::string text;
	for (const std::u16string& piece : fOutputPieces) {
		// Keeps the low byte of each UTF-16 unit, so ASCII comes out unchanged but U+2588 becomes
		// the byte 0x88.
		for (char16_t unit : piece)
			text += (char)(unit & 0xff);
	}
	return text;
}


void
FakeFirmware::QueueKey(UINT16 scanCode, CHAR16 unicodeChar)
{
	EFI_INPUT_KEY key;
	key.ScanCode = scanCode;
	key.UnicodeChar = unicodeChar;
	fKeys.push_back(key);
}


// The time is counted in microseconds passed to Stall since the firmware was made, not on the
// fake_cpu clock.
void
FakeFirmware::QueueKeyAt(uint64 stalledMicroseconds, UINT16 scanCode,
	CHAR16 unicodeChar)
{
	EFI_INPUT_KEY key;
	key.ScanCode = scanCode;
	key.UnicodeChar = unicodeChar;
	fTimedKeys.emplace(stalledMicroseconds, key);
}


// Moves the keys whose time has come into the key queue, earliest first. With takeNext the first
// one goes even if it is early, and the flag is then cleared: with keys at 100 and 500 and nothing
// stalled yet, just the key at 100 moves.
void
FakeFirmware::_PressTimedKeys(bool takeNext)
{
	while (!fTimedKeys.empty()
		&& (fTimedKeys.begin()->first <= fStalled || takeNext)) {
		fKeys.push_back(fTimedKeys.begin()->second);
		fTimedKeys.erase(fTimedKeys.begin());
		takeNext = false;
	}
}


EFI_HANDLE
FakeFirmware::NewHandle()
{
	EFI_HANDLE handle = (EFI_HANDLE)fNextHandle;
	fNextHandle += 0x10;
	return handle;
}


void
FakeFirmware::InstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid,
	void* interface)
{
	// Installing again replaces the interface, so a handle has at most one entry for a GUID.
	for (ProtocolEntry& entry : fProtocols) {
		if (entry.handle == handle && same_guid(entry.guid, guid)) {
			entry.interface = interface;
			return;
		}
	}
	fProtocols.push_back({ handle, guid, interface });
}


void*
FakeFirmware::FindProtocol(EFI_HANDLE handle, const EFI_GUID& guid) const
{
	for (const ProtocolEntry& entry : fProtocols) {
		if (entry.handle == handle && same_guid(entry.guid, guid))
			return entry.interface;
	}
	return nullptr;
}


void
FakeFirmware::RemoveProtocol(EFI_HANDLE handle, const EFI_GUID& guid)
{
	fProtocols.erase(std::remove_if(fProtocols.begin(), fProtocols.end(),
		[&](const ProtocolEntry& entry) {
			return entry.handle == handle && same_guid(entry.guid, guid);
		}), fProtocols.end());
}


void
FakeFirmware::AddConfigurationTable(const EFI_GUID& guid, void* table)
{
	EFI_CONFIGURATION_TABLE entry;
	entry.VendorGuid = guid;
	entry.VendorTable = table;
	fConfigurationTables.push_back(entry);
	// Adding an entry may move the vector's storage, so the system table gets the pointer and the
	// count anew each time.
	fSystemTable.NumberOfTableEntries = fConfigurationTables.size();
	fSystemTable.ConfigurationTable = fConfigurationTables.data();
}


// #pragma mark - memory


bool
FakeFirmware::EnableLowMemory()
{
	uint64 base = host_low_memory_base();
	if (base == 0)
		return false;
	// Low memory joins the free ranges; _AllocateRange turns to it when nothing above 1 MiB is
	// large enough.
	_FreeRange(base, host_low_memory_size() / EFI_PAGE_SIZE);
	return true;
}


// Removes [address, address + pages) from the free range that holds it.
bool
FakeFirmware::_TakeRange(uint64 address, uint64 pages)
{
	// upper_bound finds the first range that starts after the address, so the one before it is the
	// only range that can hold it.
	auto it = fFreeRanges.upper_bound(address);
	if (it == fFreeRanges.begin())
		return false;
	--it;
	uint64 start = it->first;
	uint64 end = start + it->second * EFI_PAGE_SIZE;
	// The request must lie wholly within this range; otherwise the map stays unchanged.
	if (address < start || address + pages * EFI_PAGE_SIZE > end)
		return false;
	// What is left on either side goes back as its own range. Taking 2 pages at 0x104000 from 16
	// pages at 0x100000 leaves 4 pages at 0x100000 and 10 at 0x106000.
	fFreeRanges.erase(it);
	if (address > start)
		fFreeRanges[start] = (address - start) / EFI_PAGE_SIZE;
	uint64 takenEnd = address + pages * EFI_PAGE_SIZE;
	if (takenEnd < end)
		fFreeRanges[takenEnd] = (end - takenEnd) / EFI_PAGE_SIZE;
	return true;
}


// first fit, above 1 MiB while there is room there
bool
FakeFirmware::_AllocateRange(uint64 pages, uint64* address)
{
	// The first pass skips ranges that start below 1 MiB, the second accepts them too.
	for (int pass = 0; pass < 2; pass++) {
		for (auto it = fFreeRanges.begin(); it != fFreeRanges.end(); ++it) {
			if (it->second < pages || (pass == 0 && it->first < 0x100000))
				continue;
			*address = it->first;
			// Taking the pages erases the entry the iterator stands on, so the loop has to end
			// here.
			return _TakeRange(it->first, pages);
		}
	}
	return false;
}


// the highest free pages that end at or below limit
bool
FakeFirmware::_AllocateBelow(uint64 pages, uint64 limit, uint64* address)
{
	uint64 size = pages * EFI_PAGE_SIZE;
	for (auto it = fFreeRanges.rbegin(); it != fFreeRanges.rend(); ++it) {
		// The limit is exclusive and rounded down to a page. With 16 free pages at 0x100000, limit
		// 0x105800 and 2 pages wanted, end is 0x105000 and the result 0x103000.
		uint64 end = std::min(it->first + it->second * EFI_PAGE_SIZE,
			limit & ~(uint64)(EFI_PAGE_SIZE - 1));
		// Compared as a sum, because end - size could wrap below zero.
		if (end < it->first + size)
			continue;
		*address = end - size;
		return _TakeRange(*address, pages);
	}
	return false;
}


// Puts pages back and joins them with free neighbours, so that a later request can span them.
// Freeing 2 pages at 0x104000 between 4 at 0x100000 and 10 at 0x106000 gives one range of 16
// again.
void
FakeFirmware::_FreeRange(uint64 address, uint64 pages)
{
	auto inserted = fFreeRanges.emplace(address, pages).first;
	auto next = std::next(inserted);
	if (next != fFreeRanges.end()
		&& inserted->first + inserted->second * EFI_PAGE_SIZE == next->first) {
		inserted->second += next->second;
		fFreeRanges.erase(next);
	}
	// By now the new range includes its successor, so joining it to its predecessor closes the gap
	// on both sides.
	if (inserted != fFreeRanges.begin()) {
		auto previous = std::prev(inserted);
		if (previous->first + previous->second * EFI_PAGE_SIZE
				== inserted->first) {
			previous->second += inserted->second;
			fFreeRanges.erase(inserted);
		}
	}
}


EFI_STATUS EFIAPI
FakeFirmware::_AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType,
	UINTN pages, EFI_PHYSICAL_ADDRESS* memory)
{
	FakeFirmware* self = current();
	// Counted before the checks, so refused calls count as well.
	self->fAllocateCalls++;
	if (memory == nullptr || pages == 0)
		return EFI_INVALID_PARAMETER;
	// fPageLimit lets memory run out while the arena still has free pages.
	if (self->fPagesInUse + pages > self->fPageLimit)
		return EFI_OUT_OF_RESOURCES;
	uint64 address = 0;
	switch (type) {
		case AllocateAnyPages:
			if (!self->_AllocateRange(pages, &address))
				return EFI_OUT_OF_RESOURCES;
			break;
		case AllocateMaxAddress:
			// The caller's address is the last one allowed, while _AllocateBelow takes an
			// exclusive limit: 0xffffffff becomes 0x100000000.
			if (!self->_AllocateBelow(pages, *memory + 1, &address))
				return EFI_OUT_OF_RESOURCES;
			break;
		case AllocateAddress:
			address = *memory;
			if (address % EFI_PAGE_SIZE != 0)
				return EFI_INVALID_PARAMETER;
			if (!self->_TakeRange(address, pages))
				return EFI_NOT_FOUND;
			break;
		default:
			return EFI_INVALID_PARAMETER;
	}
	// _FreePages compares against this page count.
	self->fAllocated[address] = pages;
	self->fPagesInUse += pages;
	// A map key handed out earlier is now stale, and ExitBootServices will refuse it.
	self->fMapKey++;
#if defined(__SANITIZE_ADDRESS__)
	// fresh pages, whatever an earlier loader heap poisoned in them
	ASAN_UNPOISON_MEMORY_REGION((void*)(uintptr_t)address,
		pages * EFI_PAGE_SIZE);
#endif
	*memory = address;
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeFirmware::_FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages)
{
	FakeFirmware* self = current();
	self->fFreeCalls++;
	auto it = self->fAllocated.find(memory);
	// An allocation is freed whole: an address inside it or another page count is answered with
	// EFI_NOT_FOUND.
	if (it == self->fAllocated.end() || it->second != pages)
		return EFI_NOT_FOUND;
	self->fAllocated.erase(it);
	self->fPagesInUse -= pages;
	self->_FreeRange(memory, pages);
	self->fMapKey++;
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeFirmware::_GetMemoryMap(UINTN* mapSize, EFI_MEMORY_DESCRIPTOR* map,
	UINTN* mapKey, UINTN* descriptorSize, UINT32* descriptorVersion)
{
	FakeFirmware* self = current();
	self->fMapCalls++;
	std::vector<EFI_MEMORY_DESCRIPTOR> descriptors = self->fMemoryMap;
	// Without a map set for the object, the whole arena is reported as one conventional range;
	// allocations do not show in it.
	if (descriptors.empty()) {
		EFI_MEMORY_DESCRIPTOR all = {};
		all.Type = EfiConventionalMemory;
		all.PhysicalStart = host_arena_base();
		all.NumberOfPages = host_arena_size() / EFI_PAGE_SIZE;
		descriptors.push_back(all);
	}
	UINTN needed = descriptors.size() * sizeof(EFI_MEMORY_DESCRIPTOR);
	// Descriptor size, version and key are filled in before the size check, so a caller also gets
	// them along with EFI_BUFFER_TOO_SMALL.
	if (descriptorSize != nullptr)
		*descriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
	if (descriptorVersion != nullptr)
		*descriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
	if (mapKey != nullptr)
		*mapKey = self->fMapKey;
	if (*mapSize < needed || map == nullptr) {
		*mapSize = needed;
		return EFI_BUFFER_TOO_SMALL;
	}
	*mapSize = needed;
	for (size_t i = 0; i < descriptors.size(); i++)
		map[i] = descriptors[i];
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeFirmware::_AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer)
{
	EFI_PHYSICAL_ADDRESS address;
	// Eight bytes in front of the buffer hold the page count for _FreePool: 4088 bytes fit in one
	// page, 4089 take two. Pool allocations go through _AllocatePages and so count towards its
	// limit and change the map key.
	UINTN pages = (size + sizeof(UINT64) + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
	EFI_STATUS status = _AllocatePages(AllocateAnyPages, type, pages, &address);
	if (status != EFI_SUCCESS)
		return status;
	*(UINT64*)address = pages;
	*buffer = (VOID*)(address + sizeof(UINT64));
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeFirmware::_FreePool(VOID* buffer)
{
	// The count is read from just before the buffer, so the pointer must be one that _AllocatePool
	// returned.
	EFI_PHYSICAL_ADDRESS address = (EFI_PHYSICAL_ADDRESS)buffer - sizeof(UINT64);
	return _FreePages(address, *(UINT64*)address);
}


// #pragma mark - time, events, protocols


EFI_STATUS EFIAPI
FakeFirmware::_Stall(UINTN microseconds)
{
	// No real time passes; the sum is what makes timed keys due.
	current()->fStalled += microseconds;
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeFirmware::_WaitForEvent(UINTN count, EFI_EVENT* events, UINTN* index)
{
	FakeFirmware* self = current();
	// The console's key event, alone, is the one thing that can be waited for.
	if (count != 1 || events == nullptr
		|| events[0] != self->fConIn.WaitForKey)
		return EFI_UNSUPPORTED;
	// A waiting loader would sit until the next key, so the next timed key is pressed now, even
	// ahead of its time. The hook gets its turn only if that gave no key.
	if (self->fKeys.empty())
		self->_PressTimedKeys(true);
	if (self->fKeys.empty() && self->fKeyWaitHook != nullptr)
		self->fKeyWaitHook(self);
	// Nothing else can supply a key, so ending the process replaces an endless wait.
	if (self->fKeys.empty())
		fake_fatal("fakefw: waiting for a key that no test will press\n");
	if (index != nullptr)
		*index = 0;
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeFirmware::_HandleProtocol(EFI_HANDLE handle, EFI_GUID* protocol,
	VOID** interface)
{
	if (protocol == nullptr || interface == nullptr)
		return EFI_INVALID_PARAMETER;
	void* found = current()->FindProtocol(handle, *protocol);
	// The caller's pointer is left untouched when the handle lacks the protocol.
	if (found == nullptr)
		return EFI_UNSUPPORTED;
	*interface = found;
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeFirmware::_LocateProtocol(EFI_GUID* protocol, VOID* registration,
	VOID** interface)
{
	FakeFirmware* self = current();
	if (protocol == nullptr || interface == nullptr)
		return EFI_INVALID_PARAMETER;
	// The serial port sits on no handle and is answered here before the installed protocols are
	// searched; fSerialPresent decides whether it exists.
	if (same_guid(*protocol, kSerialIoGuid)) {
		if (!self->fSerialPresent)
			return EFI_NOT_FOUND;
		*interface = &self->fSerial;
		return EFI_SUCCESS;
	}
	// With several instances of a protocol, the one installed first is returned.
	for (const ProtocolEntry& entry : self->fProtocols) {
		if (same_guid(entry.guid, *protocol)) {
			*interface = entry.interface;
			return EFI_SUCCESS;
		}
	}
	*interface = nullptr;
	return EFI_NOT_FOUND;
}


EFI_STATUS EFIAPI
FakeFirmware::_LocateHandle(EFI_LOCATE_SEARCH_TYPE searchType,
	EFI_GUID* protocol, VOID* searchKey, UINTN* bufferSize, EFI_HANDLE* buffer)
{
	FakeFirmware* self = current();
	if (bufferSize == nullptr)
		return EFI_INVALID_PARAMETER;
	std::vector<EFI_HANDLE> handles;
	for (const ProtocolEntry& entry : self->fProtocols) {
		// Search types other than ByProtocol match each entry, whatever its GUID.
		if (searchType == ByProtocol
			&& (protocol == nullptr || !same_guid(entry.guid, *protocol)))
			continue;
		// A handle with several matching entries is listed once, at the place of its first entry.
		bool known = false;
		for (EFI_HANDLE handle : handles)
			known |= handle == entry.handle;
		if (!known)
			handles.push_back(entry.handle);
	}
	if (handles.empty())
		return EFI_NOT_FOUND;
	UINTN needed = handles.size() * sizeof(EFI_HANDLE);
	// A caller can ask with a zero size first, learn the bytes needed and call again with a
	// buffer.
	if (*bufferSize < needed || buffer == nullptr) {
		*bufferSize = needed;
		return EFI_BUFFER_TOO_SMALL;
	}
	*bufferSize = needed;
	for (size_t i = 0; i < handles.size(); i++)
		buffer[i] = handles[i];
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeFirmware::_ExitBootServices(EFI_HANDLE image, UINTN mapKey)
{
	FakeFirmware* self = current();
	self->fExitCalls++;
	// Injected failures come before the key check: with 2 set, two calls fail even with the right
	// key, and the third is judged by its key.
	if (self->fExitFailures > 0) {
		self->fExitFailures--;
		return EFI_INVALID_PARAMETER;
	}
	// Pages allocated or freed since the map was read have changed the key, so the caller must
	// fetch the map again and retry.
	if (mapKey != self->fMapKey)
		return EFI_INVALID_PARAMETER;
	// Just a mark for tests to check; the tables stay in place.
	self->fExited = true;
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeFirmware::_ResetSystem(EFI_RESET_TYPE type, EFI_STATUS status,
	UINTN dataSize, CHAR16* data)
{
	FakeFirmware* self = current();
	// Recorded first, so a test that lets resets return can still see which type was asked for.
	self->fResets.push_back(type);
	if (self->fResetReturns)
		return EFI_DEVICE_ERROR;
	const char* name = type == EfiResetCold ? "cold"
		: type == EfiResetWarm ? "warm"
		: type == EfiResetShutdown ? "shutdown" : "unknown";
	std::string text = std::string("fakefw: ResetSystem(") + name + ")\n";
	host_stderr_write(text.data(), text.size());
	// _exit runs no destructors or exit handlers, so the process stops at once, as a machine
	// would, with a status the parent can check.
	_exit(kResetExitStatus);
}


EFI_STATUS EFIAPI
FakeFirmware::_SetWatchdogTimer(UINTN timeout, UINT64 watchdogCode,
	UINTN dataSize, CHAR16* data)
{
	return EFI_SUCCESS;
}


// #pragma mark - text output


EFI_STATUS EFIAPI
FakeFirmware::_OutReset(SIMPLE_TEXT_OUTPUT_INTERFACE* self, BOOLEAN extended)
{
	current()->fResetCalls++;
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeFirmware::_OutputString(SIMPLE_TEXT_OUTPUT_INTERFACE* self, CHAR16* string)
{
	FakeFirmware* fw = current();
	std::u16string piece;
	for (CHAR16* c = string; *c != 0; c++)
		piece += (char16_t)*c;
	// Each call stays a piece of its own; OutputText joins them.
	fw->fOutputPieces.push_back(piece);
	fw->fScreen.Write(piece, fw->fTextMode.Attribute);
	// The screen works out where the cursor ends up, and the mode record that the loader reads has
	// to follow it.
	fw->fTextMode.CursorColumn = fw->fScreen.CursorColumn();
	fw->fTextMode.CursorRow = fw->fScreen.CursorRow();
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeFirmware::_TestString(SIMPLE_TEXT_OUTPUT_INTERFACE* self, CHAR16* string)
{
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeFirmware::_QueryMode(SIMPLE_TEXT_OUTPUT_INTERFACE* self, UINTN mode,
	UINTN* columns, UINTN* rows)
{
	FakeFirmware* fw = current();
	// A number past the list and a listed mode marked unsupported get the same answer.
	if (mode >= fw->fTextModes.size())
		return EFI_UNSUPPORTED;
	const TextMode& textMode = fw->fTextModes[mode];
	if (!textMode.supported)
		return EFI_UNSUPPORTED;
	*columns = textMode.columns;
	*rows = textMode.rows;
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeFirmware::_SetMode(SIMPLE_TEXT_OUTPUT_INTERFACE* self, UINTN mode)
{
	FakeFirmware* fw = current();
	// Refused mode changes count too.
	fw->fTextSetModeCalls++;
	if (mode >= fw->fTextModes.size() || !fw->fTextModes[mode].supported)
		return EFI_UNSUPPORTED;
	fw->fTextMode.Mode = mode;
	// The screen takes the new mode's size, and the cursor record returns to the top left corner.
	fw->fScreen.Resize(fw->fTextModes[mode].columns, fw->fTextModes[mode].rows);
	fw->fTextMode.CursorColumn = 0;
	fw->fTextMode.CursorRow = 0;
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeFirmware::_SetAttribute(SIMPLE_TEXT_OUTPUT_INTERFACE* self, UINTN attribute)
{
	current()->fTextMode.Attribute = attribute;
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeFirmware::_ClearScreen(SIMPLE_TEXT_OUTPUT_INTERFACE* self)
{
	FakeFirmware* fw = current();
	fw->fClearScreenCalls++;
	fw->fScreen.Clear(fw->fTextMode.Attribute);
	fw->fTextMode.CursorColumn = 0;
	fw->fTextMode.CursorRow = 0;
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeFirmware::_SetCursorPosition(SIMPLE_TEXT_OUTPUT_INTERFACE* self,
	UINTN column, UINTN row)
{
	FakeFirmware* fw = current();
	// The screen decides whether the position is valid; a refused one leaves the cursor record
	// alone.
	if (!fw->fScreen.SetCursor(column, row))
		return EFI_UNSUPPORTED;
	fw->fTextMode.CursorColumn = column;
	fw->fTextMode.CursorRow = row;
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeFirmware::_EnableCursor(SIMPLE_TEXT_OUTPUT_INTERFACE* self, BOOLEAN visible)
{
	current()->fTextMode.CursorVisible = visible;
	return EFI_SUCCESS;
}


// #pragma mark - keyboard


EFI_STATUS EFIAPI
FakeFirmware::_InReset(SIMPLE_INPUT_INTERFACE* self, BOOLEAN extended)
{
	// Drops keys already queued; timed keys that have not been moved there yet remain.
	current()->fKeys.clear();
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeFirmware::_ReadKeyStroke(SIMPLE_INPUT_INTERFACE* self, EFI_INPUT_KEY* key)
{
	FakeFirmware* fw = current();
	// Keys that came due during stalls are queued here, so a loop of polls and stalls sees them.
	// None is pressed early, unlike in _WaitForEvent.
	fw->_PressTimedKeys(false);
	if (fw->fKeys.empty())
		return EFI_NOT_READY;
	*key = fw->fKeys.front();
	fw->fKeys.erase(fw->fKeys.begin());
	return EFI_SUCCESS;
}


// #pragma mark - serial port


EFI_STATUS EFIAPI
FakeFirmware::_SerialReset(SERIAL_IO_INTERFACE* self)
{
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeFirmware::_SerialSetAttributes(SERIAL_IO_INTERFACE* self, UINT64 baudRate,
	UINT32 receiveFifoDepth, UINT32 timeout, EFI_PARITY_TYPE parity,
	UINT8 dataBits, EFI_STOP_BITS_TYPE stopBits)
{
	FakeFirmware* fw = current();
	// A result set to an error refuses the call and leaves the recorded line settings as they
	// were.
	if (fw->fSerialAttributesResult != EFI_SUCCESS)
		return fw->fSerialAttributesResult;
	fw->fSerialBaudRate = baudRate;
	fw->fSerialDataBits = dataBits;
	fw->fSerialParity = parity;
	fw->fSerialStopBits = stopBits;
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeFirmware::_SerialWrite(SERIAL_IO_INTERFACE* self, UINTN* bufferSize,
	VOID* buffer)
{
	// All bytes are taken at once, so bufferSize already holds the number written and is not
	// changed.
	current()->fSerialOutput.append((const char*)buffer, *bufferSize);
	current()->fSerialWrites++;
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeFirmware::_SerialRead(SERIAL_IO_INTERFACE* self, UINTN* bufferSize,
	VOID* buffer)
{
	*bufferSize = 0;
	// The port has no input: a read reports zero bytes and a timeout at once.
	return EFI_TIMEOUT;
}
