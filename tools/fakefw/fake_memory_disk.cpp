/* Block I/O of the firmware substitute over bytes in memory. */
#include "fake_memory_disk.h"

#include <string.h>

namespace {

EFI_GUID kBlockIOGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

}	// namespace


FakeMemoryDisk::FakeMemoryDisk(FakeFirmware& firmware, const void* data,
	size_t size, const FakeDevicePath& devicePath, uint32 blockSize)
	:
	fDevicePath(devicePath),
	fData((const uint8*)data),
	fSize(data != nullptr ? size : 0)
{
	memset(&fMedia, 0, sizeof(fMedia));
	fMedia.MediaId = 1;
	fMedia.MediaPresent = TRUE;
	fMedia.ReadOnly = FALSE;
	fMedia.BlockSize = blockSize;
	fMedia.IoAlign = 0;
	// rounded up: the last partial block is a whole block of the medium
	uint64 blocks = (fSize + blockSize - 1) / blockSize;
	fMedia.LastBlock = blocks > 0 ? blocks - 1 : 0;

	fBlockIO.protocol.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION;
	fBlockIO.protocol.Media = &fMedia;
	fBlockIO.protocol.Reset = _Reset;
	fBlockIO.protocol.ReadBlocks = _ReadBlocks;
	fBlockIO.protocol.WriteBlocks = _WriteBlocks;
	fBlockIO.protocol.FlushBlocks = _FlushBlocks;
	fBlockIO.disk = this;

	fHandle = firmware.NewHandle();
	firmware.InstallProtocol(fHandle, kBlockIOGuid, &fBlockIO.protocol);
	firmware.InstallProtocol(fHandle, kDevicePathGuid, fDevicePath.Path());
	fake_install_locate_device_path(firmware);
}


EFI_STATUS EFIAPI
FakeMemoryDisk::_Reset(EFI_BLOCK_IO* self, BOOLEAN extended)
{
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeMemoryDisk::_ReadBlocks(EFI_BLOCK_IO* self, UINT32 mediaId, EFI_LBA lba,
	UINTN bufferSize, VOID* buffer)
{
	FakeMemoryDisk* disk = ((BlockIOInstance*)self)->disk;
	EFI_BLOCK_IO_MEDIA& media = disk->fMedia;

	if (mediaId != media.MediaId)
		return EFI_MEDIA_CHANGED;
	if (buffer == nullptr)
		return EFI_INVALID_PARAMETER;
	if (bufferSize % media.BlockSize != 0)
		return EFI_BAD_BUFFER_SIZE;
	uint64 blocks = bufferSize / media.BlockSize;
	if (lba > media.LastBlock || blocks > media.LastBlock + 1 - lba)
		return EFI_INVALID_PARAMETER;

	uint64 offset = lba * media.BlockSize;
	size_t available = offset < disk->fSize ? disk->fSize - offset : 0;
	size_t copied = available < bufferSize ? available : bufferSize;
	if (copied > 0)
		memcpy(buffer, disk->fData + offset, copied);
	memset((uint8*)buffer + copied, 0, bufferSize - copied);
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeMemoryDisk::_WriteBlocks(EFI_BLOCK_IO* self, UINT32 mediaId, EFI_LBA lba,
	UINTN bufferSize, VOID* buffer)
{
	return EFI_WRITE_PROTECTED;
}


EFI_STATUS EFIAPI
FakeMemoryDisk::_FlushBlocks(EFI_BLOCK_IO* self)
{
	return EFI_SUCCESS;
}
