/* Block I/O and device paths of the firmware substitute. */
#include "fake_block_io.h"

#include <host_io.h>

#include <memory>

#include <string.h>

namespace {

EFI_GUID kBlockIOGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;


bool
same_guid(const EFI_GUID& a, const EFI_GUID& b)
{
	return memcmp(&a, &b, sizeof(EFI_GUID)) == 0;
}


uint16
node_length(const EFI_DEVICE_PATH* node)
{
	return node->Length[0] | (node->Length[1] << 8);
}


bool
is_end(const EFI_DEVICE_PATH* node)
{
	// The top bit of the type is ignored, so both 0x7F and 0xFF count as the end type.
	return (node->Type & 0x7F) == 0x7F && node->SubType == 0xFF;
}


// the bytes of prefix before its end node when prefix starts path, else -1
ssize_t
matching_prefix(const EFI_DEVICE_PATH* prefix, const EFI_DEVICE_PATH* path)
{
	size_t length = 0;
	while (!is_end(prefix)) {
		uint16 size = node_length(prefix);
		// A node shorter than its own 4-byte header cannot be stepped over; a length of 0 would
		// keep the loop in place. Comparing the lengths before the bytes keeps memcmp() within the
		// current node of both paths.
		if (size < 4 || is_end(path) || node_length(path) != size
			|| memcmp(prefix, path, size) != 0)
			return -1;
		length += size;
		prefix = (const EFI_DEVICE_PATH*)((const uint8*)prefix + size);
		path = (const EFI_DEVICE_PATH*)((const uint8*)path + size);
	}
	return length;
}


EFI_STATUS EFIAPI
locate_device_path(EFI_GUID* protocol, EFI_DEVICE_PATH** devicePath,
	EFI_HANDLE* device)
{
	FakeFirmware* firmware = FakeFirmware::Current();
	if (firmware == nullptr || protocol == nullptr || devicePath == nullptr
		|| *devicePath == nullptr || device == nullptr)
		return EFI_INVALID_PARAMETER;

	// the handle with the protocol whose path is the longest prefix
	EFI_HANDLE best = nullptr;
	// Below any real match, so a handle whose path is only an end node still matches, with length
	// 0.
	ssize_t bestLength = -1;
	for (const FakeFirmware::ProtocolEntry& entry : firmware->Protocols()) {
		if (!same_guid(entry.guid, *protocol))
			continue;
		auto path = (const EFI_DEVICE_PATH*)firmware->FindProtocol(
			entry.handle, kDevicePathGuid);
		if (path == nullptr)
			continue;
		ssize_t length = matching_prefix(path, *devicePath);
		// With equal lengths the entry met first stays. For a disk at PciRoot/Pci (12 + 6 bytes)
		// and its partition's handle, a path into the partition chooses the partition, as its
		// prefix is longer.
		if (length > bestLength) {
			best = entry.handle;
			bestLength = length;
		}
	}
	// Both output parameters are still untouched here; on success the caller's path is moved on to
	// the first node that the handle's path does not cover.
	if (best == nullptr)
		return EFI_NOT_FOUND;

	*devicePath = (EFI_DEVICE_PATH*)((uint8*)*devicePath + bestLength);
	*device = best;
	return EFI_SUCCESS;
}

}	// namespace


// #pragma mark - FakeDevicePath


FakeDevicePath&
FakeDevicePath::Add(uint8 type, uint8 subType, const void* data, size_t size)
{
	// The length includes the 4-byte node header: the 2 data bytes of Pci() give 6, stored as 06
	// 00.
	size_t length = size + 4;
	fNodes.push_back(type);
	fNodes.push_back(subType);
	fNodes.push_back(length & 0xFF);
	fNodes.push_back(length >> 8);
	const uint8* bytes = (const uint8*)data;
	fNodes.insert(fNodes.end(), bytes, bytes + size);
	return *this;
}


FakeDevicePath&
FakeDevicePath::Append(const FakeDevicePath& other)
{
	// No end node can land in the middle, because fNodes never holds one; Path() adds it to a
	// copy.
	fNodes.insert(fNodes.end(), other.fNodes.begin(), other.fNodes.end());
	return *this;
}


FakeDevicePath&
FakeDevicePath::PciRoot(uint32 uid)
{
	uint32 data[2] = { 0x0A0341D0, uid };
	return Add(2, 1, data, sizeof(data));
}


FakeDevicePath&
FakeDevicePath::Pci(uint8 device, uint8 function)
{
	// The function comes before the device in a PCI node, the reverse of the parameters.
	uint8 data[2] = { function, device };
	return Add(1, 1, data, sizeof(data));
}


FakeDevicePath&
FakeDevicePath::Sata(uint16 port)
{
	uint16 data[3] = { port, 0xFFFF, 0 };
	return Add(3, 18, data, sizeof(data));
}


FakeDevicePath&
FakeDevicePath::HardDrive(uint32 partitionNumber, uint64 startBlock,
	uint64 blockCount)
{
	uint8 data[38] = {};
	memcpy(data, &partitionNumber, 4);
	memcpy(data + 4, &startBlock, 8);
	memcpy(data + 12, &blockCount, 8);
	data[36] = 2;	// GPT
	data[37] = 2;	// GUID signature
	return Add(4, 1, data, sizeof(data));
}


FakeDevicePath&
FakeDevicePath::CdRom(uint32 bootEntry, uint64 startBlock, uint64 blockCount)
{
	uint8 data[20];
	memcpy(data, &bootEntry, 4);
	memcpy(data + 4, &startBlock, 8);
	memcpy(data + 12, &blockCount, 8);
	return Add(4, 2, data, sizeof(data));
}


EFI_DEVICE_PATH*
FakeDevicePath::Path()
{
	// Rebuilt on each call, so nodes can still be added after a path was taken. The result points
	// into fPath: a further call may move it, and it ends with this object.
	fPath = fNodes;
	uint8 end[4] = { 0x7F, 0xFF, 4, 0 };
	fPath.insert(fPath.end(), end, end + 4);
	return (EFI_DEVICE_PATH*)fPath.data();
}


// #pragma mark - FakeBlockMedium


FakeBlockMedium::FakeBlockMedium(const FakeDevicePath& devicePath,
	uint32 blockSize)
	:
	fDevicePath(devicePath)
{
	// LastBlock stays 0 here; the derived class has to set the real size before it calls
	// Install().
	memset(&fMedia, 0, sizeof(fMedia));
	fMedia.MediaId = 1;
	fMedia.MediaPresent = TRUE;
	fMedia.ReadOnly = FALSE;
	fMedia.BlockSize = blockSize;
	fMedia.IoAlign = 0;

	fBlockIO.protocol.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION;
	fBlockIO.protocol.Media = &fMedia;
	fBlockIO.protocol.Reset = _Reset;
	fBlockIO.protocol.ReadBlocks = _ReadBlocks;
	fBlockIO.protocol.WriteBlocks = _WriteBlocks;
	fBlockIO.protocol.FlushBlocks = _FlushBlocks;
	// The static hooks get only the protocol pointer and cast it back to the instance to find the
	// medium. That needs the protocol at the very start of the instance, and the medium must not
	// move once installed.
	fBlockIO.medium = this;
}


void
FakeBlockMedium::Install(FakeFirmware& firmware)
{
	fHandle = firmware.NewHandle();
	// The protocol and the path handed over are members of this medium, so it has to outlive their
	// use by the loader.
	firmware.InstallProtocol(fHandle, kBlockIOGuid, &fBlockIO.protocol);
	firmware.InstallProtocol(fHandle, kDevicePathGuid, fDevicePath.Path());
	fake_install_locate_device_path(firmware);
}


EFI_STATUS
FakeBlockMedium::CheckRequest(UINT32 mediaId, EFI_LBA lba, UINTN bufferSize,
	const VOID* buffer) const
{
	if (!fMedia.MediaPresent)
		return EFI_NO_MEDIA;
	if (mediaId != fMedia.MediaId)
		return EFI_MEDIA_CHANGED;
	if (buffer == nullptr)
		return EFI_INVALID_PARAMETER;
	if (bufferSize % fMedia.BlockSize != 0)
		return EFI_BAD_BUFFER_SIZE;
	uint64 blocks = bufferSize / fMedia.BlockSize;
	// Compares with the blocks left rather than adding to lba, which could overflow. With
	// LastBlock 99, a request at 98 may have 2 blocks but not 3. An empty request passes if its
	// lba is in range.
	if (lba > fMedia.LastBlock || blocks > fMedia.LastBlock + 1 - lba)
		return EFI_INVALID_PARAMETER;
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeBlockMedium::_Reset(EFI_BLOCK_IO* self, BOOLEAN extended)
{
	return EFI_SUCCESS;
}


EFI_STATUS EFIAPI
FakeBlockMedium::_ReadBlocks(EFI_BLOCK_IO* self, UINT32 mediaId, EFI_LBA lba,
	UINTN bufferSize, VOID* buffer)
{
	return ((BlockIOInstance*)self)->medium->ReadBlocks(mediaId, lba,
		bufferSize, buffer);
}


EFI_STATUS EFIAPI
FakeBlockMedium::_WriteBlocks(EFI_BLOCK_IO* self, UINT32 mediaId, EFI_LBA lba,
	UINTN bufferSize, VOID* buffer)
{
	return ((BlockIOInstance*)self)->medium->WriteBlocks(mediaId, lba,
		bufferSize, buffer);
}


EFI_STATUS EFIAPI
FakeBlockMedium::_FlushBlocks(EFI_BLOCK_IO* self)
{
	return EFI_SUCCESS;
}


// #pragma mark -


FakeBlockDevice::FakeBlockDevice(FakeFirmware& firmware,
	const std::string& imagePath, const FakeDevicePath& devicePath,
	uint32 blockSize, uint64 offset, int64 size)
	:
	FakeBlockMedium(devicePath, blockSize),
	fFD(host_file_open(imagePath.c_str(), 0)),
	fImagePath(imagePath),
	fOffset(offset)
{
	// Counted from the offset, as fFileEnd is. An explicit size may reach beyond the file;
	// fFileEnd keeps where the real data stops.
	int64 fileSize = fFD >= 0 ? host_file_size(fFD) - (int64)offset : 0;
	fFileEnd = fileSize > 0 ? (uint64)fileSize : 0;
	if (size < 0)
		size = fileSize;
	if (size < 0)
		size = 0;

	// An image that cannot be opened still gets its handle, and CheckRequest() then answers
	// EFI_NO_MEDIA.
	fMedia.MediaPresent = fFD >= 0;
	fMedia.LogicalPartition = offset != 0;
	// an image shorter than a block still makes one block, read as zeros
	// past the file's end
	fMedia.LastBlock = size >= blockSize ? size / blockSize - 1 : 0;

	// Done last, when the media record is complete.
	Install(firmware);
}


FakeBlockDevice::~FakeBlockDevice()
{
	if (fFD >= 0)
		host_file_close(fFD);
}


bool
FakeBlockDevice::_ReadImage(uint8* buffer, uint64 size, uint64 offset)
{
	int64 bytesRead = size > 0
		? host_file_pread(fFD, buffer, size, fOffset + offset) : 0;
	if (bytesRead < 0)
		return false;
	// The file may end inside the request: with 100 of 512 bytes left, the other 412 are cleared
	// instead of keeping the buffer's old content.
	if ((uint64)bytesRead < size)
		memset(buffer + bytesRead, 0, size - bytesRead);
	return true;
}


EFI_STATUS
FakeBlockDevice::ReadBlocks(UINT32 mediaId, EFI_LBA lba, UINTN bufferSize,
	VOID* buffer)
{
	// Counted and logged ahead of all checks, so refused and failing reads show up as well;
	// fBlocksRead grows only for reads that report success.
	fReadCalls++;
	fReadLog.push_back({ lba, bufferSize, buffer });

	if (fReadError != EFI_SUCCESS)
		return fReadError;
	EFI_STATUS status = CheckRequest(mediaId, lba, bufferSize, buffer);
	if (status != EFI_SUCCESS)
		return status;
	uint64 blocks = bufferSize / fMedia.BlockSize;
	// A negative fBadBlock turns this off. A read of 4 blocks at 8 fails for bad block 11 (11 - 8
	// < 4) but not for 12.
	if (fBadBlock >= 0 && (uint64)fBadBlock >= lba
		&& (uint64)fBadBlock - lba < blocks)
		return EFI_DEVICE_ERROR;

	// A read the faults choose is finished here, whatever its outcome: the file end check and the
	// overlay below are skipped.
	if (_InjectFault(lba, bufferSize, buffer, &status))
		return status;

	// Judged by the end of the request: with 1000 bytes of file and 512-byte blocks, block 1 ends
	// at 1024 and fails, although part of it exists.
	if (fFailPastFileEnd && (lba + blocks) * fMedia.BlockSize > fFileEnd) {
		fReadsPastFileEnd++;
		return EFI_DEVICE_ERROR;
	}

	// an image shorter than its last block reads as zeros there
	if (!_ReadImage((uint8*)buffer, bufferSize, lba * fMedia.BlockSize))
		return EFI_DEVICE_ERROR;
	// Blocks written in overlay mode replace what the image gave. The map is ordered by block, so
	// this visits just those in the request: for a read at 10, block 12 lands 2 blocks into the
	// buffer.
	for (auto written = fOverlay.lower_bound(lba);
			written != fOverlay.end() && written->first < lba + blocks;
			written++) {
		memcpy((uint8*)buffer + (written->first - lba) * fMedia.BlockSize,
			written->second.data(), fMedia.BlockSize);
	}

	fBlocksRead += blocks;
	return EFI_SUCCESS;
}


EFI_STATUS
FakeBlockDevice::WriteBlocks(UINT32 mediaId, EFI_LBA lba, UINTN bufferSize,
	VOID* buffer)
{
	// Comes before the request is checked, so even a malformed write gets this answer.
	if (fWriteMode == kRefuseWrites)
		return EFI_WRITE_PROTECTED;
	EFI_STATUS status = CheckRequest(mediaId, lba, bufferSize, buffer);
	if (status != EFI_SUCCESS)
		return status;
	uint64 blocks = bufferSize / fMedia.BlockSize;

	if (fWriteMode == kWriteThrough) {
		if (host_file_pwrite(fFD, buffer, bufferSize,
				fOffset + lba * fMedia.BlockSize) != (int64)bufferSize)
			return EFI_DEVICE_ERROR;
	} else {
		// The image file stays as it is; the data is kept in memory per block, and writing a block
		// again replaces its earlier copy.
		const uint8* data = (const uint8*)buffer;
		for (uint64 i = 0; i < blocks; i++) {
			fOverlay[lba + i].assign(data + i * fMedia.BlockSize,
				data + (i + 1) * fMedia.BlockSize);
		}
	}
	fBlocksWritten += blocks;
	return EFI_SUCCESS;
}


bool
FakeBlockDevice::SetWriteMode(WriteMode mode)
{
	// The image was opened for reading, so this mode needs a new descriptor. It is opened before
	// the old one is closed: on failure the mode and the reading side remain as they were.
	if (mode == kWriteThrough && fWriteMode != kWriteThrough) {
		int fd = host_file_open(fImagePath.c_str(), 1);
		if (fd < 0)
			return false;
		if (fFD >= 0)
			host_file_close(fFD);
		fFD = fd;
	}
	fWriteMode = mode;
	return true;
}


// #pragma mark - injected faults


FakeDiskFaults
FakeDiskFaults::FailBlocks(uint64 first, uint64 last, EFI_STATUS status)
{
	FakeDiskFaults faults;
	faults.status = status;
	// Both ends belong to the range.
	faults.firstBlock = first;
	faults.lastBlock = last;
	return faults;
}


FakeDiskFaults
FakeDiskFaults::FailCall(uint64 call, EFI_STATUS status)
{
	FakeDiskFaults faults;
	faults.status = status;
	// Counted from 1, as the counter is raised before the comparison; 0 chooses no call.
	faults.call = call;
	return faults;
}


void
FakeBlockDevice::SetFaults(const FakeDiskFaults& faults)
{
	fFaults = faults;
	// Call numbers are relative to this point, not to the first read of the device.
	fFaultCalls = 0;
	fFaultsInjected = 0;
}


// Called for every read the medium accepts. Answers whether the faults
// chose the read, and then has done it the faulty way.
bool
FakeBlockDevice::_InjectFault(EFI_LBA lba, UINTN bufferSize, VOID* buffer,
	EFI_STATUS* _status)
{
	const FakeDiskFaults& faults = fFaults;
	uint32 blockSize = fMedia.BlockSize;
	uint64 blocks = bufferSize / blockSize;
	fFaultCalls++;

	bool chosen = faults.call != 0 && fFaultCalls == faults.call;
	// A first block above the last means no range. One shared block is enough: for 5 to 7, a read
	// of 4 blocks at 2 reaches 5 and is chosen, one of 3 is not. The test for blocks keeps lba +
	// blocks - 1 from wrapping at 0.
	if (faults.firstBlock <= faults.lastBlock && blocks > 0
		&& lba <= faults.lastBlock && lba + blocks - 1 >= faults.firstBlock)
		chosen = true;
	if (!chosen)
		return false;
	fFaultsInjected++;

	uint8* bytes = (uint8*)buffer;
	switch (faults.kind) {
		case FakeDiskFaults::kFail:
			*_status = faults.status;
			return true;

		case FakeDiskFaults::kShort:
		{
			// Only this many bytes are filled in and the rest of the buffer is left alone, yet the
			// read reports success.
			uint64 valid = faults.validBytes < bufferSize
				? faults.validBytes : bufferSize;
			if (!_ReadImage(bytes, valid, lba * blockSize)) {
				*_status = EFI_DEVICE_ERROR;
				return true;
			}
			break;
		}

		case FakeDiskFaults::kStale:
		{
			// block by block, as the blocks wanted may wrap around the end
			int64 count = (int64)fMedia.LastBlock + 1;
			int64 distance = faults.staleDistance % count;
			for (uint64 i = 0; i < blocks; i++) {
				// Adding count keeps the sum from being negative when the distance is. With 100
				// blocks and a distance of 5, block 97 is filled from (97 + 5 + 100) % 100 = 2.
				int64 source = ((int64)((lba + i) % count) + distance + count)
					% count;
				if (!_ReadImage(bytes + i * blockSize, blockSize,
						(uint64)source * blockSize)) {
					*_status = EFI_DEVICE_ERROR;
					return true;
				}
			}
			break;
		}
	}

	// Short and stale reads look like good ones to the caller, in the status and in the block
	// count.
	fBlocksRead += blocks;
	*_status = EFI_SUCCESS;
	return true;
}


// #pragma mark -


void
fake_install_locate_device_path(FakeFirmware& firmware)
{
	firmware.BootServices()->LocateDevicePath = locate_device_path;
}


void
fake_set_loaded_image_device(FakeFirmware& firmware, EFI_HANDLE deviceHandle)
{
	auto image = (EFI_LOADED_IMAGE*)firmware.FindProtocol(
		firmware.ImageHandle(), kLoadedImageGuid);
	if (image == nullptr) {
		auto record = std::make_shared<EFI_LOADED_IMAGE>();
		// The local shared pointer ends with this block, while the installed protocol goes on
		// using the record.
		firmware.Keep(record);
		image = record.get();
		memset(image, 0, sizeof(*image));
		image->Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
		image->SystemTable = firmware.SystemTable();
		firmware.InstallProtocol(firmware.ImageHandle(), kLoadedImageGuid,
			image);
	}
	// Applies to a found record as well as a new one, so a later call just changes the device.
	image->DeviceHandle = deviceHandle;
}
