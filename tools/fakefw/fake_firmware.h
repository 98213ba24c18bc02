/*
 * In-process firmware substitute for host builds. A FakeFirmware object is a
 * scope guard: its constructor installs a fake system table, boot services,
 * text console, keyboard and serial port into kSystemTable/kBootServices/
 * kImage, its destructor removes them. Every service answers
 * EFI_UNSUPPORTED unless this class implements it or a test replaces the
 * function pointer in BootServices().
 *
 * "Physical" memory comes from a page arena below 2 GiB (host_io.h), so the
 * platform code sees addresses like those of a small PC.
 */
#ifndef KAVRO_FAKEFW_FAKE_FIRMWARE_H
#define KAVRO_FAKEFW_FAKE_FIRMWARE_H

#include <efi.h>
#include <support/types.h>

#include "fake_screen.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class FakeFirmware {
public:
	struct TextMode {
		UINTN	columns;
		UINTN	rows;
		bool	supported;
	};

	struct ProtocolEntry {
		EFI_HANDLE	handle;
		EFI_GUID	guid;
		void*		interface;
	};

	FakeFirmware();
	~FakeFirmware();

	static FakeFirmware* Current();

	EFI_SYSTEM_TABLE* SystemTable() { return &fSystemTable; }
	EFI_BOOT_SERVICES* BootServices() { return &fBootServices; }
	EFI_HANDLE ImageHandle() const { return fImageHandle; }

	// memory: AllocatePages/FreePages over the arena, any pages first fit
	// above 1 MiB, the highest free ones below a limit, or exact ones
	void SetPageLimit(uint64 pages) { fPageLimit = pages; }
	// offers the host's low memory (host_low_memory_base) as free pages;
	// false when it cannot be had
	bool EnableLowMemory();
	bool IsAllocated(uint64 address) const
		{ return fAllocated.find(address) != fAllocated.end(); }
	uint64 PagesInUse() const { return fPagesInUse; }
	uint64 AllocatePagesCalls() const { return fAllocateCalls; }
	uint64 FreePagesCalls() const { return fFreeCalls; }
	// the map GetMemoryMap reports (descriptor size sizeof(EFI_MEMORY_DESCRIPTOR))
	void SetMemoryMap(const std::vector<EFI_MEMORY_DESCRIPTOR>& map)
		{ fMemoryMap = map; }

	// text output
	void SetTextModes(const std::vector<TextMode>& modes);
	const std::vector<std::u16string>& OutputPieces() const
		{ return fOutputPieces; }
	// all output so far, as bytes (each UCS-2 unit cut to its low byte)
	std::string OutputText() const;
	void ClearOutput() { fOutputPieces.clear(); }
	INT32 CurrentTextMode() const { return fTextMode.Mode; }
	INT32 Attribute() const { return fTextMode.Attribute; }
	INT32 CursorColumn() const { return fTextMode.CursorColumn; }
	INT32 CursorRow() const { return fTextMode.CursorRow; }
	bool CursorVisible() const { return fTextMode.CursorVisible; }
	int ClearScreenCalls() const { return fClearScreenCalls; }
	int TextSetModeCalls() const { return fTextSetModeCalls; }
	int ResetCalls() const { return fResetCalls; }
	// what the text output drew, cell by cell
	const FakeScreen& Screen() const { return fScreen; }

	// keyboard: ReadKeyStroke hands out queued keys, then EFI_NOT_READY
	void QueueKey(UINT16 scanCode, CHAR16 unicodeChar);
	size_t QueuedKeys() const { return fKeys.size(); }
	// a key pressed once the loader has stalled for that many microseconds
	// in all (StalledMicroseconds); waiting for a key (WaitForEvent) with
	// none queued takes the next of these at once
	void QueueKeyAt(uint64 stalledMicroseconds, UINT16 scanCode,
		CHAR16 unicodeChar);
	// WaitForEvent on the key event with an empty queue: calls this hook
	// (which may queue keys); if the queue stays empty, panics in the test
	void SetKeyWaitHook(void (*hook)(FakeFirmware*)) { fKeyWaitHook = hook; }

	// serial I/O protocol
	void SetSerialPresent(bool present) { fSerialPresent = present; }
	void SetSerialAttributesResult(EFI_STATUS status)
		{ fSerialAttributesResult = status; }
	const std::string& SerialOutput() const { return fSerialOutput; }
	void ClearSerial() { fSerialOutput.clear(); fSerialWrites = 0; }
	// calls of the serial protocol's Write since the last ClearSerial
	uint32_t SerialWrites() const { return fSerialWrites; }
	UINT64 SerialBaudRate() const { return fSerialBaudRate; }
	UINT8 SerialDataBits() const { return fSerialDataBits; }
	EFI_PARITY_TYPE SerialParity() const { return fSerialParity; }
	EFI_STOP_BITS_TYPE SerialStopBits() const { return fSerialStopBits; }

	// time
	uint64 StalledMicroseconds() const { return fStalled; }

	// protocols and handles (HandleProtocol, LocateProtocol, LocateHandle)
	EFI_HANDLE NewHandle();
	void InstallProtocol(EFI_HANDLE handle, const EFI_GUID& guid,
		void* interface);
	void* FindProtocol(EFI_HANDLE handle, const EFI_GUID& guid) const;
	void RemoveProtocol(EFI_HANDLE handle, const EFI_GUID& guid);
	const std::vector<ProtocolEntry>& Protocols() const { return fProtocols; }

	// keeps a record handed to the loader (a protocol instance) as long as
	// this firmware exists
	void Keep(std::shared_ptr<void> record)
		{ fKept.push_back(std::move(record)); }

	// configuration table of the system table
	void AddConfigurationTable(const EFI_GUID& guid, void* table);

	// boot services left? The map key changes with every allocation and
	// free; ExitBootServices succeeds only with the current one, and not
	// before the given number of attempts has failed.
	bool BootServicesExited() const { return fExited; }
	void SetExitBootServicesFailures(int count) { fExitFailures = count; }
	int ExitBootServicesCalls() const { return fExitCalls; }
	int GetMemoryMapCalls() const { return fMapCalls; }
	UINTN MapKey() const { return fMapKey; }

	// ResetSystem: a machine that resets does not come back, so the call
	// is recorded, reported on standard error as
	// "fakefw: ResetSystem(<type>)" and ends the process with status
	// kResetExitStatus (tests see it with EXPECT_EXIT), unless the test has
	// asked for the call to return
	static const int kResetExitStatus = 42;
	void SetResetReturns(bool returns) { fResetReturns = returns; }
	const std::vector<EFI_RESET_TYPE>& Resets() const { return fResets; }

private:
	static EFI_STATUS EFIAPI _AllocatePages(EFI_ALLOCATE_TYPE type,
		EFI_MEMORY_TYPE memoryType, UINTN pages, EFI_PHYSICAL_ADDRESS* memory);
	static EFI_STATUS EFIAPI _FreePages(EFI_PHYSICAL_ADDRESS memory,
		UINTN pages);
	static EFI_STATUS EFIAPI _GetMemoryMap(UINTN* mapSize,
		EFI_MEMORY_DESCRIPTOR* map, UINTN* mapKey, UINTN* descriptorSize,
		UINT32* descriptorVersion);
	static EFI_STATUS EFIAPI _AllocatePool(EFI_MEMORY_TYPE type, UINTN size,
		VOID** buffer);
	static EFI_STATUS EFIAPI _FreePool(VOID* buffer);
	static EFI_STATUS EFIAPI _Stall(UINTN microseconds);
	static EFI_STATUS EFIAPI _WaitForEvent(UINTN count, EFI_EVENT* events,
		UINTN* index);
	static EFI_STATUS EFIAPI _HandleProtocol(EFI_HANDLE handle,
		EFI_GUID* protocol, VOID** interface);
	static EFI_STATUS EFIAPI _LocateProtocol(EFI_GUID* protocol,
		VOID* registration, VOID** interface);
	static EFI_STATUS EFIAPI _LocateHandle(EFI_LOCATE_SEARCH_TYPE searchType,
		EFI_GUID* protocol, VOID* searchKey, UINTN* bufferSize,
		EFI_HANDLE* buffer);
	static EFI_STATUS EFIAPI _ExitBootServices(EFI_HANDLE image, UINTN mapKey);
	static EFI_STATUS EFIAPI _ResetSystem(EFI_RESET_TYPE type,
		EFI_STATUS status, UINTN dataSize, CHAR16* data);
	static EFI_STATUS EFIAPI _SetWatchdogTimer(UINTN timeout,
		UINT64 watchdogCode, UINTN dataSize, CHAR16* data);

	static EFI_STATUS EFIAPI _OutReset(SIMPLE_TEXT_OUTPUT_INTERFACE* self,
		BOOLEAN extended);
	static EFI_STATUS EFIAPI _OutputString(SIMPLE_TEXT_OUTPUT_INTERFACE* self,
		CHAR16* string);
	static EFI_STATUS EFIAPI _TestString(SIMPLE_TEXT_OUTPUT_INTERFACE* self,
		CHAR16* string);
	static EFI_STATUS EFIAPI _QueryMode(SIMPLE_TEXT_OUTPUT_INTERFACE* self,
		UINTN mode, UINTN* columns, UINTN* rows);
	static EFI_STATUS EFIAPI _SetMode(SIMPLE_TEXT_OUTPUT_INTERFACE* self,
		UINTN mode);
	static EFI_STATUS EFIAPI _SetAttribute(SIMPLE_TEXT_OUTPUT_INTERFACE* self,
		UINTN attribute);
	static EFI_STATUS EFIAPI _ClearScreen(SIMPLE_TEXT_OUTPUT_INTERFACE* self);
	static EFI_STATUS EFIAPI _SetCursorPosition(
		SIMPLE_TEXT_OUTPUT_INTERFACE* self, UINTN column, UINTN row);
	static EFI_STATUS EFIAPI _EnableCursor(SIMPLE_TEXT_OUTPUT_INTERFACE* self,
		BOOLEAN visible);

	static EFI_STATUS EFIAPI _InReset(SIMPLE_INPUT_INTERFACE* self,
		BOOLEAN extended);
	static EFI_STATUS EFIAPI _ReadKeyStroke(SIMPLE_INPUT_INTERFACE* self,
		EFI_INPUT_KEY* key);

	static EFI_STATUS EFIAPI _SerialReset(SERIAL_IO_INTERFACE* self);
	static EFI_STATUS EFIAPI _SerialSetAttributes(SERIAL_IO_INTERFACE* self,
		UINT64 baudRate, UINT32 receiveFifoDepth, UINT32 timeout,
		EFI_PARITY_TYPE parity, UINT8 dataBits, EFI_STOP_BITS_TYPE stopBits);
	static EFI_STATUS EFIAPI _SerialWrite(SERIAL_IO_INTERFACE* self,
		UINTN* bufferSize, VOID* buffer);
	static EFI_STATUS EFIAPI _SerialRead(SERIAL_IO_INTERFACE* self,
		UINTN* bufferSize, VOID* buffer);

	void _InitTables();
	// moves the timed keys that are due, or with takeNext the next one in
	// any case, to the queue
	void _PressTimedKeys(bool takeNext);
	bool _AllocateRange(uint64 pages, uint64* address);
	bool _AllocateBelow(uint64 pages, uint64 limit, uint64* address);
	bool _TakeRange(uint64 address, uint64 pages);
	void _FreeRange(uint64 address, uint64 pages);

private:
	EFI_SYSTEM_TABLE				fSystemTable;
	EFI_BOOT_SERVICES				fBootServices;
	EFI_RUNTIME_SERVICES			fRuntimeServices;
	SIMPLE_TEXT_OUTPUT_INTERFACE	fConOut;
	SIMPLE_TEXT_OUTPUT_MODE			fTextMode;
	SIMPLE_INPUT_INTERFACE			fConIn;
	SERIAL_IO_INTERFACE				fSerial;
	SERIAL_IO_MODE					fSerialMode;
	EFI_HANDLE						fImageHandle;
	int								fKeyEvent;

	std::vector<TextMode>			fTextModes;
	std::vector<std::u16string>		fOutputPieces;
	int								fClearScreenCalls = 0;
	int								fTextSetModeCalls = 0;
	FakeScreen						fScreen;
	int								fResetCalls = 0;

	std::vector<EFI_INPUT_KEY>		fKeys;
	void							(*fKeyWaitHook)(FakeFirmware*) = nullptr;
	// by the stall time at which they are pressed
	std::multimap<uint64, EFI_INPUT_KEY>	fTimedKeys;

	bool							fSerialPresent = true;
	EFI_STATUS						fSerialAttributesResult = EFI_SUCCESS;
	std::string						fSerialOutput;
	uint32_t						fSerialWrites = 0;
	UINT64							fSerialBaudRate = 0;
	UINT8							fSerialDataBits = 0;
	EFI_PARITY_TYPE					fSerialParity = DefaultParity;
	EFI_STOP_BITS_TYPE				fSerialStopBits = DefaultStopBits;

	uint64							fStalled = 0;

	// arena bookkeeping: free ranges by address -> page count
	std::map<uint64, uint64>		fFreeRanges;
	std::map<uint64, uint64>		fAllocated;
	uint64							fPageLimit = ~(uint64)0;
	uint64							fPagesInUse = 0;
	uint64							fAllocateCalls = 0;
	uint64							fFreeCalls = 0;
	std::vector<EFI_MEMORY_DESCRIPTOR>	fMemoryMap;

	std::vector<ProtocolEntry>		fProtocols;
	std::vector<EFI_CONFIGURATION_TABLE> fConfigurationTables;
	std::vector<std::shared_ptr<void>>	fKept;
	uintptr_t						fNextHandle = 0x1000;
	bool							fExited = false;
	bool							fResetReturns = false;
	std::vector<EFI_RESET_TYPE>		fResets;
	int								fExitFailures = 0;
	int								fExitCalls = 0;
	int								fMapCalls = 0;
	UINTN							fMapKey = 0x4b4b;

	// what was installed before this one (fakes nest)
	FakeFirmware*					fPrevious;
	EFI_HANDLE						fSavedImage;
	EFI_SYSTEM_TABLE*				fSavedSystemTable;
	EFI_BOOT_SERVICES*				fSavedBootServices;
	EFI_RUNTIME_SERVICES*			fSavedRuntimeServices;
};

#endif
