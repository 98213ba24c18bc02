/*
 * Network start: a loader the firmware fetched over the network (PXE with
 * TFTP, or HTTP boot) finds no disk of its own. It fetches the boot archive
 * ("kavro.tgz", or what "kavro-netboot.txt" beside it names) from the same
 * server and directory, checks it and hands it on as a read-only device of
 * its own, which the boot volume search then mounts as an image.
 */
#ifndef KAVRO_UEFI_NETWORK_H
#define KAVRO_UEFI_NETWORK_H

#include <boot/platform.h>
#include <boot/vfs.h>
#include <efi.h>
#include <support/types.h>

#include "devices.h"

// the archive's name when the text file names none
#define NETWORK_DEFAULT_ARCHIVE		"kavro.tgz"
// the optional text file beside the loader
#define NETWORK_SETTINGS_FILE		"kavro-netboot.txt"

// what is fetched at most: far more than any archive the tar file system
// can inflate, and well below what a small machine has
const uint64 kNetworkMaxFileSize = 256ULL * 1024 * 1024;
// the settings file is a few lines
const uint64 kNetworkMaxSettingsSize = 64 * 1024;
// attempts of one transfer that failed on the way (no answer, stopped)
const int32 kNetworkAttempts = 3;

// Memory from the firmware for a fetched file, sized from the announced
// size, growing when none was announced. Boot services data: it is only
// read before the exit from the boot services, after which the kernel may
// use the pages.
class NetworkBuffer {
public:
							NetworkBuffer();
							~NetworkBuffer();

	// room for at least size bytes, the bytes so far kept
	status_code				Reserve(uint64 size);
	// room for size more bytes past the current size
	status_code				Grow(uint64 more);
	void					Release();

	uint8*					Data() const { return fData; }
	uint64					Size() const { return fSize; }
	uint64					Capacity() const { return fPages * 4096; }
	void					SetSize(uint64 size) { fSize = size; }

	// hands the pages over (to the archive device)
	uint8*					Detach(uint64* _pages);

private:
							NetworkBuffer(const NetworkBuffer&);
	NetworkBuffer&			operator=(const NetworkBuffer&);

	uint8*					fData;
	uint64					fPages;
	uint64					fSize;
};

// The progress line of one transfer, refreshed on the same line at most a
// few times a second: "network: NAME: N KiB of M KiB, R KiB/s".
class NetworkProgress {
public:
							NetworkProgress(const char* name, bool shown);

	void					SetTotal(uint64 total) { fTotal = total; }
	// starts the clock (again, for a retry)
	void					Start();
	void					Update(uint64 bytes);
	// ends the line (when one was drawn)
	void					Finish();

	uint64					Bytes() const { return fBytes; }
	// KiB/s since Start, from the last Update
	uint64					Rate() const;

private:
	void					_Draw();

	const char*				fName;
	bool					fShown;
	bool					fDrawn;
	uint64					fTotal;
	uint64					fBytes;
	uint64					fDrawnBytes;
	bigtime_t				fStart;
	bigtime_t				fLastDraw;
	bigtime_t				fLastUpdate;
	size_t					fLineLength;
};

// One transfer: the path (TFTP: the file name the server is asked for) or
// the URL (HTTP) of a file, into buffer. Answers V_OK with the whole file,
// V_ENTRY_NOT_FOUND (not on the server), V_PERMISSION_DENIED (refused),
// V_TIMED_OUT (no answer at all), V_PARTIAL_READ (stopped on the way; the
// progress holds the bytes that came), V_FILE_TOO_LARGE, V_NO_MEMORY.
struct network_transfer {
	const char*			path;
	uint64				limit;
	NetworkBuffer*		buffer;
	NetworkProgress*	progress;
};

status_code tftp_fetch(EFI_HANDLE pxeHandle, const EFI_IP_ADDRESS& server,
	network_transfer& transfer);
// over the firmware's HTTP protocol of the network interface that the
// loader's device path (path, on handle) leads through
status_code http_fetch(EFI_HANDLE handle, const EFI_DEVICE_PATH* path,
	network_transfer& transfer);

// the boot file name and server of the firmware's PXE start (the DHCP or
// proxy offer that named the loader); false when there is none
bool tftp_boot_file(EFI_PXE_BASE_CODE_PROTOCOL* pxe, char* name,
	size_t nameSize, EFI_IP_ADDRESS* _server);

// The fetched archive as a device: reads from memory, read-only, named by
// the loader's own device path.
class NetworkArchive : public PlatformDevice {
public:
								NetworkArchive(uint8* data, uint64 pages,
									uint64 size, EFI_DEVICE_PATH* path);
	virtual						~NetworkArchive();

	virtual ssize_t				ReadAt(void* cookie, off_t position,
									void* buffer, size_t bufferSize);
	virtual ssize_t				WriteAt(void* cookie, off_t position,
									const void* buffer, size_t bufferSize);
	virtual off_t				Size() const { return fSize; }

	virtual EFI_DEVICE_PATH*	DevicePath() const { return fDevicePath; }
	virtual uint32				BlockSize() const { return 512; }
	virtual bool				IsReadOnly() const { return true; }
	virtual EFI_BLOCK_IO*		BlockIO() const { return nullptr; }

private:
	uint8*						fData;
	uint64						fPages;
	uint64						fSize;
	// owned
	EFI_DEVICE_PATH*			fDevicePath;
};

// Whether the loader was started over the network; if so, fetches the
// archive and appends its device to devicesList (V_OK). V_ENTRY_NOT_FOUND
// when the start was no network start; any other error when it was, but
// the archive could not be had (said on the screen and in the log).
status_code network_add_boot_archive(NodeList* devicesList);

// the gzip member's trailer (CRC-32 and length) against its inflated data;
// V_BAD_DATA when the member is damaged or cut
status_code network_check_gzip(const uint8* data, uint64 size);

#endif	// KAVRO_UEFI_NETWORK_H
