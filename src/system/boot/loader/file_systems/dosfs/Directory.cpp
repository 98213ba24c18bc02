#include "Directory.h"

#include <new>
#include <stdlib.h>
#include <string.h>

#include "CachedBlock.h"
#include "File.h"
#include "names.h"

namespace FATFS {

namespace {

const uint8 kSkipVolumeLabels = kAttributeVolumeLabel;
const uint8 kNoAttributes = 0;

// the latest moment the format can hold: 2107-12-31 23:59:59.99
const uint8 kNewEntryHundredths = 0xC7;
const uint16 kNewEntryTime = 0xBF7D;
const uint16 kNewEntryDate = 0xFF9F;

// the places of a long-name piece's 13 UTF-16 units
const struct {
	int32	offset;
	int32	count;
} kLongNameUnits[] = {
	{ 1, 5 },
	{ 14, 6 },
	{ 28, 2 }
};

}	// namespace


Directory::Directory(Volume& volume, off_t dirEntryOffset,
	uint32 firstCluster, const char* name)
	:
	fVolume(volume),
	fStream(volume, firstCluster, kUncountedDirectorySize, name),
	fDirEntryOffset(dirEntryOffset)
{
}


Directory::~Directory()
{
	// A mounted volume lives as long as its root directory: the mount ends
	// when the VFS lets go of the root.
	if (fVolume.Root() == this) {
		fVolume.DetachRoot();
		delete &fVolume;
	}
}


void
Directory::_InitCookie(dir_cookie* cookie)
{
	memset(cookie, 0, sizeof(*cookie));
	cookie->index = -1;
	cookie->entryOffset = 0;
	cookie->nameLength = 0;
}


status_code
Directory::Open(void** _cookie, int mode)
{
	status_code status = Node::Open(_cookie, mode);
	if (status < V_OK)
		return status;

	dir_cookie* cookie = (dir_cookie*)malloc(sizeof(dir_cookie));
	if (cookie == nullptr) {
		Release();
		return V_NO_MEMORY;
	}
	_InitCookie(cookie);
	*_cookie = cookie;
	return V_OK;
}


status_code
Directory::Close(void* cookie)
{
	// the cookie first: the release may delete this directory
	free(cookie);
	Node::Close(cookie);
	return V_OK;
}


status_code
Directory::GetName(char* nameBuffer, size_t bufferSize) const
{
	if (this == fVolume.Root())
		return fVolume.GetName(nameBuffer, bufferSize);
	return fStream.GetName(nameBuffer, bufferSize);
}


ino_t
Directory::Inode() const
{
	return (uint32)(fStream.FirstCluster() << 16);
}


status_code
Directory::GetNextEntry(void* _cookie, uint8 mask, uint8 match)
{
	dir_cookie* cookie = (dir_cookie*)_cookie;
	uint16* units = (uint16*)cookie->name;
	bool longName = false;

	// Bounded by the stream: its reads end with the directory's last
	// reachable cluster.
	while (true) {
		cookie->index++;
		size_t length = sizeof(dir_entry);
		status_code status = fStream.ReadAt((off_t)cookie->index
				* (off_t)sizeof(dir_entry), &cookie->entry, &length,
			&cookie->entryOffset);
		if (status != V_OK || length != sizeof(dir_entry)
			|| cookie->entry.FirstByte() == kEndOfDirectory) {
			// stay on the end, so that asking again answers the same
			cookie->index--;
			return V_ENTRY_NOT_FOUND;
		}

		const dir_entry& entry = cookie->entry;
		if (entry.FirstByte() == kDeletedEntry)
			continue;

		if (entry.IsLongName()) {
			uint8 sequence = entry.FirstByte();
			if ((sequence & kLastLongNamePiece) != 0) {
				cookie->nameLength = 0;
				longName = true;
			}

			const uint8* bytes = (const uint8*)&entry;
			uint16 piece[kLongNameUnitsPerPiece];
			uint32 count = 0;
			bool ended = false;
			for (const auto& part : kLongNameUnits) {
				for (int32 i = 0; i < part.count && !ended; i++) {
					uint16 unit;
					memcpy(&unit, bytes + part.offset + 2 * i, sizeof(unit));
					if (unit == 0)
						ended = true;
					else
						piece[count++] = unit;
				}
			}

			// the units fill the buffer from its end
			if (cookie->nameLength + count <= (uint32)kMaxLongNameUnits) {
				cookie->nameLength += count;
				memcpy(units + kMaxLongNameUnits - cookie->nameLength, piece,
					count * sizeof(uint16));
				longName = true;
			}
			continue;
		}

		if (entry.IsVolumeLabel() || (entry.attributes & mask) != match)
			continue;

		char name[kMaxNameBytes + 1];
		if (!longName || !ConvertNameToUTF8(
				units + kMaxLongNameUnits - cookie->nameLength,
				cookie->nameLength, name))
			Set8_3Name(entry, name);
		strlcpy(cookie->name, name, sizeof(cookie->name));
		return V_OK;
	}
}


status_code
Directory::GetNextEntry(void* cookie, char* nameBuffer, size_t bufferSize)
{
	status_code status = GetNextEntry(cookie, kSkipVolumeLabels,
		kNoAttributes);
	if (status != V_OK)
		return status;
	if (nameBuffer == nullptr || bufferSize == 0)
		return V_BAD_VALUE;
	strlcpy(nameBuffer, ((dir_cookie*)cookie)->name, bufferSize);
	return V_OK;
}


status_code
Directory::GetNextNode(void* cookie, Node** _node)
{
	return V_ERROR;
}


status_code
Directory::Rewind(void* _cookie)
{
	dir_cookie* cookie = (dir_cookie*)_cookie;
	cookie->index = -1;
	cookie->entryOffset = 0;
	return V_OK;
}


bool
Directory::IsEmpty()
{
	dir_cookie cookie;
	_InitCookie(&cookie);
	return GetNextEntry(&cookie, kSkipVolumeLabels, kNoAttributes) != V_OK;
}


Node*
Directory::LookupDontTraverse(const char* name)
{
	if (strcmp(name, ".") == 0) {
		Acquire();
		return this;
	}

	dir_cookie cookie;
	_InitCookie(&cookie);
	while (GetNextEntry(&cookie, kSkipVolumeLabels, kNoAttributes) == V_OK) {
		if (strcasecmp(cookie.name, name) != 0)
			continue;

		const dir_entry& entry = cookie.entry;
		if (entry.IsFile()) {
			return new(std::nothrow) File(fVolume, cookie.entryOffset,
				entry.Cluster(), entry.size, name);
		}
		if (entry.IsDir()) {
			// a directory entry with cluster 0 (the ".." of a directory
			// in the root) names the root
			uint32 cluster = entry.Cluster();
			if (cluster == 0)
				cluster = fVolume.RootDirCluster();
			return new(std::nothrow) Directory(fVolume, cookie.entryOffset,
				cluster, name);
		}
		return nullptr;
	}
	return nullptr;
}


status_code
Directory::UpdateDirEntry(Volume& volume, off_t entryOffset, uint32 cluster,
	uint32 size)
{
	if (entryOffset == 0)
		return V_BAD_VALUE;

	CachedBlock cached(volume);
	status_code status = cached.SetTo(entryOffset >> volume.BlockShift(),
		CachedBlock::READ);
	if (status != V_OK)
		return status;

	dir_entry* entry = (dir_entry*)(cached.Block()
		+ (entryOffset & (volume.BlockSize() - 1)));
	entry->SetCluster(cluster);
	entry->SetSize(size);
	return cached.Flush();
}


namespace {

// days from 1970-01-01 to a date of the proleptic Gregorian calendar
int64
days_since_1970(int64 year, int64 month, int64 day)
{
	year -= month <= 2 ? 1 : 0;
	int64 era = year / 400;
	int64 yearOfEra = year - era * 400;
	int64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
	int64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100
		+ dayOfYear;
	return era * 146097 + dayOfEra - 719468;
}


// A FAT date and time as microseconds since 1970; false for a date that
// names no day (0 is "not set").
bool
fat_time(uint16 date, uint16 time, uint8 hundredths, int64* _microseconds)
{
	int day = date & 0x1F;
	int month = (date >> 5) & 0x0F;
	int year = 1980 + (date >> 9);
	if (date == 0 || day == 0 || month == 0 || month > 12)
		return false;
	int64 seconds = days_since_1970(year, month, day) * 86400
		+ (time >> 11) * 3600 + ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2;
	*_microseconds = seconds * 1000000
		+ (hundredths < 200 ? hundredths * 10000 : 0);
	return true;
}

}	// namespace


void
Directory::StatOfDirEntry(Volume& volume, off_t entryOffset,
	node_stat_details& details)
{
	if (entryOffset <= 0)
		return;
	CachedBlock cached(volume);
	if (cached.SetTo(entryOffset >> volume.BlockShift(), CachedBlock::READ)
			!= V_OK)
		return;
	dir_entry entry;
	memcpy(&entry, cached.Block() + (entryOffset & (volume.BlockSize() - 1)),
		sizeof(entry));
	int64 time;
	if (fat_time(entry.modificationDate, entry.modificationTime, 0, &time)) {
		details.modifiedTime = time;
		details.kept |= STAT_KEPT_MTIME;
	}
	if (fat_time(entry.creationDate, entry.creationTime,
			entry.creationHundredths, &time)) {
		details.creationTime = time;
		details.kept |= STAT_KEPT_CRTIME;
	}
}


void
Directory::StatDetails(node_stat_details& details) const
{
	StatOfDirEntry(fVolume, fDirEntryOffset, details);
}


// The directory's size in bytes: the position of its end mark, or, for a
// directory whose last cluster is full, the end of its chain.
off_t
Directory::_GetStreamSize()
{
	if (fStream.Size() != kUncountedDirectorySize)
		return fStream.Size();

	uint32 clusterSize = fVolume.ClusterSize();
	off_t position = 0;
	while (true) {
		if ((position & (clusterSize - 1)) == 0) {
			off_t block;
			off_t offset;
			status_code status = fStream.FindBlock(position, block, offset);
			if (status == V_ENTRY_NOT_FOUND)
				break;
			if (status != V_OK)
				return status;
		}

		dir_entry entry;
		size_t length = sizeof(entry);
		status_code status = fStream.ReadAt(position, &entry, &length);
		if (status != V_OK)
			return status;
		if (length != sizeof(entry) || entry.FirstByte() == kEndOfDirectory)
			break;
		position += sizeof(entry);
	}

	fStream.SetSize(position);
	return position;
}


// A cluster that a directory grows into holds whatever was there before;
// other readers take every entry of it that does not start with 0 for an
// entry, so it is cleared before the first entry goes in.
status_code
Directory::_ClearNewCluster(off_t position)
{
	uint32 clusterSize = fVolume.ClusterSize();
	uint32 piece = fVolume.BlockSize() < clusterSize
		? fVolume.BlockSize() : clusterSize;
	uint8* zeros = (uint8*)calloc(1, piece);
	if (zeros == nullptr)
		return V_NO_MEMORY;

	status_code status = V_OK;
	for (uint32 done = 0; done < clusterSize; done += piece) {
		size_t length = piece;
		status = fStream.WriteAt(position + done, zeros, &length);
		if (status == V_OK && length != piece)
			status = V_ERROR;
		if (status != V_OK)
			break;
	}
	free(zeros);
	return status;
}


status_code
Directory::_AddEntry(dir_entry& entry, off_t& entryOffset)
{
	off_t size = _GetStreamSize();
	if (size < 0)
		return size;
	off_t end = size + sizeof(dir_entry);
	uint32 firstCluster = fStream.FirstCluster();
	uint32 clusterSize = fVolume.ClusterSize();

	// entries beyond the directory's last reachable cluster could not be
	// found again
	if (((uint64)size >> fVolume.ClusterShift()) >= kDirectoryClusterCount)
		return V_BAD_VALUE;

	status_code status;
	if ((size & (clusterSize - 1)) == 0) {
		off_t block;
		off_t offset;
		if (fStream.FindBlock(size, block, offset) != V_OK) {
			status = _ClearNewCluster(size);
			if (status != V_OK) {
				fStream.SetSize(size);
				return status;
			}
		}
	}

	if ((end & (clusterSize - 1)) != 0) {
		uint8 endMark = 0;
		size_t length = 1;
		status = fStream.WriteAt(end, &endMark, &length);
		if (status != V_OK)
			return status;
		if (length != 1)
			return V_ERROR;
	}

	size_t length = sizeof(dir_entry);
	status = fStream.WriteAt(size, &entry, &length, &entryOffset);
	if (status != V_OK)
		return status;
	if (length != sizeof(dir_entry))
		return V_ERROR;

	fStream.SetSize(end);

	if (fStream.FirstCluster() != firstCluster) {
		return UpdateDirEntry(fVolume, fDirEntryOffset, fStream.FirstCluster(),
			0);
	}
	return V_OK;
}


// Whether an entry already carries the 8.3 name of entry, also as the
// short name behind a long one.
bool
Directory::_HasShortName(const dir_entry& entry)
{
	dir_cookie cookie;
	_InitCookie(&cookie);
	while (GetNextEntry(&cookie, kSkipVolumeLabels, kNoAttributes) == V_OK) {
		if (memcmp(cookie.entry.name, entry.name, sizeof(entry.name)) == 0
			&& memcmp(cookie.entry.extension, entry.extension,
				sizeof(entry.extension)) == 0)
			return true;
	}
	return false;
}


status_code
Directory::CreateFile(const char* name, mode_t permissions, Node** _node)
{
	if (Node* existing = Lookup(name, false)) {
		existing->Release();
		return V_FILE_EXISTS;
	}

	dir_entry entry;
	memset(&entry, 0, sizeof(entry));
	status_code status = Make8_3Fields(name, entry.name, entry.extension);
	if (status != V_OK)
		return status;

	// two entries with one short name are a damaged directory
	if (_HasShortName(entry))
		return V_FILE_EXISTS;

	entry.attributes = 0;
	entry.reserved = 0;
	entry.creationHundredths = kNewEntryHundredths;
	entry.creationTime = kNewEntryTime;
	entry.creationDate = kNewEntryDate;
	entry.accessDate = kNewEntryDate;
	entry.modificationTime = kNewEntryTime;
	entry.modificationDate = kNewEntryDate;
	entry.SetCluster(0);
	entry.SetSize(0);

	off_t entryOffset;
	status = _AddEntry(entry, entryOffset);
	if (status != V_OK)
		return status;

	File* file = new(std::nothrow) File(fVolume, entryOffset, 0, 0, name);
	if (file == nullptr)
		return V_NO_MEMORY;
	*_node = file;
	return V_OK;
}

}	// namespace FATFS
