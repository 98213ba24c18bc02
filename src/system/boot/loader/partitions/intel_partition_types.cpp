/* Names of PC partition type bytes (kPartitionTypes). */
#include "PartitionMap.h"

#include <stdio.h>
#include <string.h>

namespace Intel {

namespace {

// Turns a PC partition type byte into readable text. The lookup walks a constant table from front
// to back and copies the name of the first entry whose byte matches; a byte without an entry is
// printed in hexadecimal instead. Nothing here changes between calls, and the result lives only in
// the buffer that the caller supplies.
struct partition_type {
	uint8		type;
	const char*	name;
};

// The rows follow no numeric order, which the linear search does not need, but a repeated byte
// would hide the later row. Names may repeat: 0x05, 0x0F and 0x85 share one text, so a name cannot
// be turned back into its byte.
const partition_type kPartitionTypes[] = {
	{ 0x00, "empty" },
	{ 0x0F, "Intel Extended Partition" },
	{ 0x0C, "FAT 32-bit, LBA-mapped" },
	{ 0x82, "Linux swap" },
	{ 0x83, "Linux native" },
	{ 0xA5, "FreeBSD" },
	{ 0xA6, "OpenBSD" },
	{ 0xA9, "NetBSD" },
	{ 0xA8, "MacOS X" },
	{ 0xAB, "MacOS X boot" },
	{ 0xAF, "MacOS X HFS/HFS+" },
	{ 0x4D, "QNX 4" },
	{ 0xB3, "QNX 6" },
	{ 0xEB, "Vey File System" },
	{ 0x01, "FAT 12-bit" },
	{ 0x02, "Xenix root" },
	{ 0x03, "Xenix user" },
	{ 0x04, "FAT 16-bit (dos 3.0)" },
	{ 0x05, "Intel Extended Partition" },
	{ 0x06, "FAT 16-bit (dos 3.31)" },
	{ 0x07, "Windows NT, OS/2 IFS, Advanced Unix" },
	{ 0x08, "AIX" },
	{ 0x09, "AIX bootable" },
	{ 0x0A, "OS/2 Boot Manager" },
	{ 0x0B, "FAT 32-bit" },
	{ 0x0E, "FAT 16-bit, LBA-mapped" },
	{ 0x10, "OPUS" },
	{ 0x11, "Hidden FAT 12-bit" },
	{ 0x12, "Compaq diagnostic" },
	{ 0x14, "Hidden FAT 16-bit" },
	{ 0x16, "Hidden FAT 16-bit" },
	{ 0x17, "Hidden HPFS/NTFS" },
	{ 0x18, "AST SmartSleep" },
	{ 0x1B, "Hidden W95 FAT 32-bit" },
	{ 0x1C, "Hidden W95 FAT 32-bit" },
	{ 0x1E, "Hidden W95 FAT 16-bit" },
	{ 0x24, "NEC DOS" },
	{ 0x39, "Plan 9" },
	{ 0x3C, "PartitionMagic" },
	{ 0x40, "Venix 80286" },
	{ 0x41, "PPC PReP Boot" },
	{ 0x42, "Windows 2000 marker (proprietary extended)" },
	{ 0x4E, "QNX 4 2nd part" },
	{ 0x4F, "QNX 4 3rd part" },
	{ 0x50, "OnTrack DM" },
	{ 0x51, "OnTrack DM6 Aux" },
	{ 0x52, "CP/M" },
	{ 0x53, "OnTrack DM6 Aux" },
	{ 0x54, "OnTrack DM6" },
	{ 0x55, "EZ-Drive" },
	{ 0x56, "Golden Bow" },
	{ 0x5C, "Priam Edisk" },
	{ 0x61, "SpeedStor" },
	{ 0x63, "GNU HURD" },
	{ 0x64, "Novell Netware" },
	{ 0x65, "Novell Netware" },
	{ 0x70, "DiskSecure Mult" },
	{ 0x75, "PC/IX" },
	{ 0x78, "XOSL boot loader" },
	{ 0x80, "Old Minix" },
	{ 0x81, "Minix" },
	{ 0x84, "OS/2 hidden" },
	{ 0x85, "Intel Extended Partition" },
	{ 0x86, "NTFS volume set" },
	{ 0x87, "NTFS volume set" },
	{ 0x88, "Linux plaintext" },
	{ 0x8E, "Linux LVM" },
	{ 0x93, "Amoeba" },
	{ 0x94, "Amoeba BBT" },
	{ 0x9F, "BSD/OS" },
	{ 0xA0, "IBM Hibernation" },
	{ 0xA7, "NextSTEP" },
	{ 0xB1, "QNX 6" },
	{ 0xB2, "QNX 6" },
	{ 0xB7, "BSDI fs" },
	{ 0xB8, "BSDI swap" },
	{ 0xBE, "Solaris 8 boot" },
	{ 0xBF, "Solaris 10" },
	{ 0xC1, "DR-DOS FAT" },
	{ 0xC4, "DR-DOS FAT" },
	{ 0xC6, "DR-DOS FAT" },
	{ 0xC7, "Syrinx" },
	{ 0xE4, "SpeedStor" },
	{ 0xEE, "GPT" },
	{ 0xEF, "EFI" },
	{ 0xFB, "VMware VMFS" },
	{ 0xFC, "VMware VMKCORE" },
	{ 0xFD, "Linux raid auto" },
};

// Adding or removing a row means changing this count too.
static_assert(sizeof(kPartitionTypes) / sizeof(kPartitionTypes[0]) == 88,
	"88 named type bytes");

}	// namespace


// The size of the buffer is not passed, so it must hold at least 64 bytes. The longest name takes
// 43 with its terminator.
void
get_partition_type_string(uint8 type, char* buffer)
{
	for (const partition_type& entry : kPartitionTypes) {
		if (entry.type == type) {
			strcpy(buffer, entry.name);
			return;
		}
	}
	// The hexadecimal digits are not padded: 0x0D, which has no row, gives "Unrecognized Type
	// 0xd".
	snprintf(buffer, 64, "%s0x%x", "Unrecognized Type ", (unsigned)type);
}


}	// namespace Intel
