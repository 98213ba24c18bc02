/*
 * Gathers a node's type, size and inode from the loader's stat call, then finds its concrete class
 * by dynamic_cast to reach the fields its file system keeps. The add helpers convert those to one
 * form, permission bits and microseconds since 1970, and set a flag beside each value. Nodes of
 * other classes keep the flags false, which the text methods show as "?" or "-".
 */
#include "inspect_node_info.h"

#include <loader_libc.h>

#include <string.h>
#include <time.h>

#include <typeinfo>

#include <dosfs/CachedBlock.h>
#include <dosfs/Directory.h>
#include <dosfs/File.h>
#include <dosfs/dosfs.h>
#include <tarfs/tarfs.h>
#include <yfs/Directory.h>
#include <yfs/File.h>

namespace {

// a number in a tar header field: octal text, NUL or blank ended
bool tar_number(const char* field, size_t size, int64_t* _value)
{
	int64_t value = 0;
	size_t i = 0;
	while (i < size && field[i] == ' ')
		i++;
	size_t digits = 0;
	for (; i < size && field[i] >= '0' && field[i] <= '7'; i++, digits++) {
		// Up to this limit one more digit fits: (2^60 - 1) * 8 + 7 is exactly INT64_MAX.
		if (value > (INT64_MAX >> 3))
			return false;
		value = value * 8 + (field[i] - '0');
	}
	// A field without digits is no number rather than 0, so the caller leaves its flag unset.
	if (digits == 0)
		return false;
	*_value = value;
	return true;
}


void add_yfs(const YFS::Stream& stream, NodeInfo& info)
{
	info.hasMode = true;
	info.permissions = (uint32_t)stream.mode & 07777;
	info.hasModified = true;
	info.modified = stream.last_modified_time;
	info.hasCreated = true;
	info.created = stream.create_time;
}


// A FAT date and time as microseconds since 1970; FAT keeps no time zone,
// so the time is taken as it stands.
bool fat_time(uint16_t date, uint16_t time, uint8_t hundredths,
	int64_t* _microseconds)
{
	// Day, month and year are packed from the low bits up: 0x58A1 is day 1, month 5 and year 1980
	// + 44, thus 2024-05-01.
	int day = date & 0x1F;
	int month = (date >> 5) & 0x0F;
	int year = 1980 + (date >> 9);
	if (date == 0 || day == 0 || month == 0 || month > 12)
		return false;
	struct tm parts = {};
	parts.tm_year = year - 1900;
	parts.tm_mon = month - 1;
	parts.tm_mday = day;
	parts.tm_hour = time >> 11;
	parts.tm_min = (time >> 5) & 0x3F;
	// The time field counts in steps of two seconds. The hundredths, 0 to 199, bring back the odd
	// second: 150 adds 1.5 seconds below.
	parts.tm_sec = (time & 0x1F) * 2;
	time_t seconds = timegm(&parts);
	*_microseconds = (int64_t)seconds * 1000000
		+ (hundredths < 200 ? hundredths * 10000 : 0);
	return true;
}


void add_fat(FATFS::Volume& volume, off_t entryOffset, NodeInfo& info)
{
	if (entryOffset <= 0)
		return;
	FATFS::CachedBlock cached(volume);
	// The offset splits into a block number and a place in that block: with 512-byte blocks,
	// 0x4260 is byte 0x60 of block 0x21. The mask used for the copy needs a block size that is a
	// power of two.
	if (cached.SetTo(entryOffset >> volume.BlockShift(),
			FATFS::CachedBlock::READ) != V_OK)
		return;
	FATFS::dir_entry entry;
	memcpy(&entry, cached.Block() + (entryOffset & (volume.BlockSize() - 1)),
		sizeof(entry));
	info.hasModified = fat_time(entry.modificationDate, entry.modificationTime,
		0, &info.modified);
	info.hasCreated = fat_time(entry.creationDate, entry.creationTime,
		entry.creationHundredths, &info.created);
}


void add_tar(const TarFS::tar_header* header, NodeInfo& info)
{
	if (header == nullptr)
		return;
	int64_t value;
	if (tar_number(header->mode, sizeof(header->mode), &value)) {
		info.hasMode = true;
		info.permissions = (uint32_t)value & 07777;
	}
	// A larger number of seconds would overflow when multiplied into microseconds.
	if (tar_number(header->modification, sizeof(header->modification), &value)
		&& value <= INT64_MAX / 1000000) {
		info.hasModified = true;
		info.modified = value * 1000000;
	}
}

}	// namespace


bool NodeInfo::IsDirectory() const
{
	return BOOT_S_ISDIR(type);
}


bool NodeInfo::IsLink() const
{
	return BOOT_S_ISLNK(type);
}


const char* NodeInfo::TypeName() const
{
	return IsDirectory() ? "dir" : IsLink() ? "link" : "file";
}


std::string NodeInfo::ModeText() const
{
	std::string text(1, IsDirectory() ? 'd' : IsLink() ? 'l' : '-');
	const char* const kLetters = "rwxrwxrwx";
	// The mask moves from the owner's read bit to the others' execute bit, so 0755 gives
	// "rwxr-xr-x". The set-ID and sticky bits do not appear here; PermissionsText() shows them.
	for (int bit = 0; bit < 9; bit++) {
		if (!hasMode)
			text += '?';
		else
			text += (permissions & (0400 >> bit)) != 0 ? kLetters[bit] : '-';
	}
	return text;
}


std::string NodeInfo::PermissionsText() const
{
	if (!hasMode)
		return "-";
	char text[16];
	boot_snprintf(text, sizeof(text), "%04o", permissions);
	return text;
}


NodeInfo node_info(Node* node)
{
	NodeInfo info;
	struct boot_stat stat = {};
	boot_node_stat(node, &stat);
	info.type = stat.st_mode & BOOT_S_IFMT;
	info.size = stat.st_size;
	info.inode = stat.st_ino;

	// The loader's nodes keep what the core does not need in their file
	// systems' own classes; the host build has their type information.
	if (auto* file = dynamic_cast<YFS::File*>(node))
		add_yfs(file->GetStream(), info);
	else if (auto* directory = dynamic_cast<YFS::Directory*>(node))
		add_yfs(directory->GetStream(), info);
	else if (auto* fatFile = dynamic_cast<FATFS::File*>(node))
		add_fat(fatFile->GetStream().GetVolume(), fatFile->DirEntryOffset(), info);
	else if (auto* fatDirectory = dynamic_cast<FATFS::Directory*>(node)) {
		add_fat(fatDirectory->GetStream().GetVolume(),
			fatDirectory->DirEntryOffset(), info);
	} else if (auto* tarFile = dynamic_cast<TarFS::File*>(node))
		add_tar(tarFile->Header(), info);
	else if (auto* tarLink = dynamic_cast<TarFS::Symlink*>(node))
		add_tar(tarLink->Header(), info);

	// When the link cannot be read, hasTarget stays false and the rest of the information is still
	// returned.
	if (info.IsLink()) {
		char target[1024];
		if (node->ReadLink(target, sizeof(target)) == V_OK) {
			info.hasTarget = true;
			info.target = target;
		}
	}
	return info;
}


std::string time_text(int64_t microseconds)
{
	time_t seconds = (time_t)(microseconds / 1000000);
	// Division rounds toward zero, but a time before 1970 has to round down: -1 microsecond
	// belongs to 23:59:59 on 1969-12-31, not to second 0.
	if (microseconds < 0 && microseconds % 1000000 != 0)
		seconds--;
	struct tm parts;
	char text[64];
	if (gmtime_r(&seconds, &parts) == nullptr
		|| strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
		return "-";
	return text;
}


std::string node_kind(Node* node)
{
	// The dereference makes typeid give the object's actual class, so node must not be null. The
	// text depends on the compiler and is fit for comparing only.
	return typeid(*node).name();
}
