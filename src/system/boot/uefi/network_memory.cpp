/*
 * What a network start keeps: the fetched file in firmware pages, the
 * progress line of a transfer, and the archive as a device.
 */
#include "network.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cpu.h"
#include "efi_platform.h"

namespace {

const uint64 kPageSize = 4096;
// the line is drawn again after this long at the soonest
const bigtime_t kDrawInterval = 250000;


uint8*
allocate_pages(uint64 pages)
{
	EFI_PHYSICAL_ADDRESS address = 0;
	if (kBootServices->AllocatePages(AllocateAnyPages, EfiBootServicesData,
			pages, &address) != EFI_SUCCESS)
		return nullptr;
	return (uint8*)(addr_t)address;
}


void
free_pages(uint8* data, uint64 pages)
{
	if (data != nullptr && pages != 0)
		kBootServices->FreePages((EFI_PHYSICAL_ADDRESS)(addr_t)data, pages);
}

}	// namespace


NetworkBuffer::NetworkBuffer()
	:
	fData(nullptr),
	fPages(0),
	fSize(0)
{
}


NetworkBuffer::~NetworkBuffer()
{
	Release();
}


status_code
NetworkBuffer::Reserve(uint64 size)
{
	if (size <= Capacity())
		return V_OK;
	if (size > kNetworkMaxFileSize)
		return V_FILE_TOO_LARGE;

	uint64 pages = (size + kPageSize - 1) / kPageSize;
	uint8* data = allocate_pages(pages);
	if (data == nullptr)
		return V_NO_MEMORY;
	if (fSize > 0)
		memcpy(data, fData, fSize);
	free_pages(fData, fPages);
	fData = data;
	fPages = pages;
	return V_OK;
}


status_code
NetworkBuffer::Grow(uint64 more)
{
	if (more > kNetworkMaxFileSize || fSize > kNetworkMaxFileSize - more)
		return V_FILE_TOO_LARGE;
	if (fSize + more <= Capacity())
		return V_OK;
	// doubling keeps the copies few; the limit caps the last step
	uint64 size = Capacity() * 2;
	if (size < fSize + more)
		size = fSize + more;
	if (size < 256 * 1024)
		size = 256 * 1024;
	if (size > kNetworkMaxFileSize)
		size = kNetworkMaxFileSize;
	return Reserve(size);
}


void
NetworkBuffer::Release()
{
	free_pages(fData, fPages);
	fData = nullptr;
	fPages = 0;
	fSize = 0;
}


uint8*
NetworkBuffer::Detach(uint64* _pages)
{
	uint8* data = fData;
	*_pages = fPages;
	fData = nullptr;
	fPages = 0;
	fSize = 0;
	return data;
}


// #pragma mark -


NetworkProgress::NetworkProgress(const char* name, bool shown)
	:
	fName(name),
	fShown(shown),
	fDrawn(false),
	fTotal(0),
	fBytes(0),
	fDrawnBytes(0),
	fStart(0),
	fLastDraw(0),
	fLastUpdate(0),
	fLineLength(0)
{
}


void
NetworkProgress::Start()
{
	fBytes = 0;
	fStart = system_time();
	fLastUpdate = fStart;
	fLastDraw = 0;
}


void
NetworkProgress::Update(uint64 bytes)
{
	fBytes = bytes;
	bigtime_t now = system_time();
	fLastUpdate = now;
	if (fLastDraw != 0 && now - fLastDraw < kDrawInterval)
		return;
	fLastDraw = now;
	_Draw();
}


void
NetworkProgress::Finish()
{
	if (!fDrawn)
		return;
	// the last figures, then the line ends
	if (fBytes != fDrawnBytes)
		_Draw();
	printf("\n");
	fDrawn = false;
	fLineLength = 0;
}


uint64
NetworkProgress::Rate() const
{
	bigtime_t elapsed = fLastUpdate - fStart;
	if (elapsed <= 0)
		return 0;
	// bytes per microsecond to KiB per second, without overflowing
	return (uint64)((fBytes / 1024) * 1000000 / (uint64)elapsed
		+ (fBytes % 1024) * 1000000 / 1024 / (uint64)elapsed);
}


void
NetworkProgress::_Draw()
{
	if (!fShown)
		return;

	char line[160];
	int length;
	if (fTotal != 0) {
		length = snprintf(line, sizeof(line),
			"network: %s: %lu KiB of %lu KiB, %lu KiB/s", fName,
			(unsigned long)(fBytes / 1024), (unsigned long)(fTotal / 1024),
			(unsigned long)Rate());
	} else {
		length = snprintf(line, sizeof(line), "network: %s: %lu KiB, %lu KiB/s",
			fName, (unsigned long)(fBytes / 1024), (unsigned long)Rate());
	}
	if (length < 0)
		return;
	if ((size_t)length >= sizeof(line))
		length = sizeof(line) - 1;

	// a shorter line than the one before leaves no characters of it
	size_t padding = fLineLength > (size_t)length
		? fLineLength - length : 0;
	printf("\r%s%*s", line, (int)padding, "");
	fLineLength = length;
	fDrawn = true;
	fDrawnBytes = fBytes;
}


// #pragma mark -


NetworkArchive::NetworkArchive(uint8* data, uint64 pages, uint64 size,
	EFI_DEVICE_PATH* path)
	:
	fData(data),
	fPages(pages),
	fSize(size),
	fDevicePath(path)
{
}


NetworkArchive::~NetworkArchive()
{
	free_pages(fData, fPages);
	free(fDevicePath);
}


ssize_t
NetworkArchive::ReadAt(void* cookie, off_t position, void* buffer,
	size_t bufferSize)
{
	if (position < 0)
		return V_BAD_VALUE;
	if ((uint64)position >= fSize)
		return 0;
	if (bufferSize > fSize - position)
		bufferSize = fSize - position;
	memcpy(buffer, fData + position, bufferSize);
	return bufferSize;
}


ssize_t
NetworkArchive::WriteAt(void* cookie, off_t position, const void* buffer,
	size_t bufferSize)
{
	// as the firmware's disks answer
	return V_NOT_SUPPORTED;
}
