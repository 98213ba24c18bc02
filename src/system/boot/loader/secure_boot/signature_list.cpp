/*
 * Walks a packed sequence of signature lists and hands each entry's data to a visitor along with
 * its list's type. A list's sizes are checked before its entries are visited, so a visitor gets no
 * bytes from beyond the buffer. A visitor that returns true ends the walk with V_OK, leaving later
 * lists unchecked.
 */
#include "signature_list.h"

#include <string.h>

namespace SecureBoot {

const guid_bytes kCertSha256Guid = { { 0x26, 0x16, 0xc4, 0xc1, 0x4c, 0x50,
	0x92, 0x40, 0xac, 0xa9, 0x41, 0xf9, 0x36, 0x93, 0x43, 0x28 } };
const guid_bytes kCertX509Guid = { { 0xa1, 0x59, 0xc0, 0xa5, 0xe4, 0x94,
	0xa7, 0x4a, 0x87, 0xb5, 0xab, 0x15, 0x5c, 0x2b, 0xf0, 0x72 } };
const guid_bytes kCertX509Sha256Guid = { { 0x92, 0xa4, 0xd2, 0x3b, 0xc0, 0x96,
	0x79, 0x40, 0xb4, 0x20, 0xfc, 0xf9, 0x8e, 0xf1, 0x03, 0xed } };

namespace {

uint32
read32(const uint8* bytes)
{
	return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | (uint32)bytes[3] << 24;
}


bool
same_guid(const guid_bytes& a, const guid_bytes& b)
{
	return memcmp(a.bytes, b.bytes, sizeof(a.bytes)) == 0;
}


// the one entry size the standard allows for a type of fixed size, 0 for
// types whose entries vary (certificates) or are not known here
size_t
fixed_entry_size(const guid_bytes& type)
{
	if (same_guid(type, kCertSha256Guid))
		return kSha256EntrySize;
	if (same_guid(type, kCertX509Sha256Guid))
		return kX509Sha256EntrySize;
	return 0;
}

}	// namespace


status_code
signature_lists_walk(const uint8* lists, size_t size,
	signature_visitor visitor, void* cookie)
{
	size_t offset = 0;
	while (offset < size) {
		size_t left = size - offset;
		if (left < kSignatureListHeaderSize)
			return V_BAD_DATA;
		const uint8* list = lists + offset;
		guid_bytes type;
		memcpy(type.bytes, list, sizeof(type.bytes));
		size_t listSize = read32(list + 16);
		size_t headerSize = read32(list + 20);
		// Must exceed the 16 owner bytes, which also rules out a modulo by zero below.
		size_t entrySize = read32(list + 24);

		// each size is below 2^32, so these sums cannot wrap
		if (listSize > left
			|| kSignatureListHeaderSize + headerSize > listSize
			|| entrySize <= kSignatureOwnerSize)
			return V_BAD_DATA;
		// Two SHA-256 entries without a list header give listSize 124: 124 - 28 - 0 = 96, and 96 %
		// 48 = 0. A list may also hold no entries.
		size_t entriesSize = listSize - kSignatureListHeaderSize - headerSize;
		if (entriesSize % entrySize != 0)
			return V_BAD_DATA;
		size_t fixedSize = fixed_entry_size(type);
		if (fixedSize != 0 && entrySize != fixedSize)
			return V_BAD_DATA;

		const uint8* entry = list + kSignatureListHeaderSize + headerSize;
		for (size_t i = 0; i < entriesSize / entrySize; i++) {
			if (visitor(type, entry + kSignatureOwnerSize,
					entrySize - kSignatureOwnerSize, cookie))
				return V_OK;
			entry += entrySize;
		}
		// listSize is at least 28 after the checks above, so each pass moves forward and the loop
		// ends.
		offset += listSize;
	}
	return V_OK;
}

}	// namespace SecureBoot
