/*
 * CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320), as GPT uses it.
 *
 * Four bytes a step through four tables ("slicing by four"): the entry
 * array's check covers 16 KiB on every boot, and under an emulator each
 * step's loads and branch cost far more than its arithmetic.
 */
#include <boot/efi_gpt.h>

namespace {

struct CRCTables {
	// entries[k][i]: the CRC of byte i followed by k zero bytes
	uint32 entries[4][256];

	constexpr CRCTables()
		: entries()
	{
		for (uint32 i = 0; i < 256; i++) {
			uint32 value = i;
			for (int bit = 0; bit < 8; bit++)
				value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320 : value >> 1;
			entries[0][i] = value;
		}
		for (int k = 1; k < 4; k++) {
			for (uint32 i = 0; i < 256; i++) {
				uint32 previous = entries[k - 1][i];
				entries[k][i] = (previous >> 8) ^ entries[0][previous & 0xFF];
			}
		}
	}
};

constexpr CRCTables kTables;

static_assert(kTables.entries[0][1] == 0x77073096, "CRC-32 table");
static_assert(kTables.entries[0][255] == 0x2D02EF8D, "CRC-32 table");

}	// namespace


uint32
crc32(const void* data, size_t size)
{
	if (size == 0)
		return 0;

	const uint8* bytes = static_cast<const uint8*>(data);
	const uint32 (&table)[4][256] = kTables.entries;
	uint32 crc = 0xFFFFFFFF;
	for (; size >= 4; size -= 4, bytes += 4) {
		crc ^= (uint32)bytes[0] | (uint32)bytes[1] << 8
			| (uint32)bytes[2] << 16 | (uint32)bytes[3] << 24;
		crc = table[3][crc & 0xFF] ^ table[2][(crc >> 8) & 0xFF]
			^ table[1][(crc >> 16) & 0xFF] ^ table[0][crc >> 24];
	}
	for (; size > 0; size--, bytes++)
		crc = table[0][(crc ^ *bytes) & 0xFF] ^ (crc >> 8);
	return ~crc;
}
