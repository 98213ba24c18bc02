/* CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320), as GPT uses it. */
#include <boot/efi_gpt.h>

namespace {

// Builds the 256-entry lookup table at compile time, so that crc32 can handle its input a byte at
// a time.
struct CRCTable {
	uint32 entries[256];

	constexpr CRCTable()
		: entries()
	{
		for (uint32 i = 0; i < 256; i++) {
			uint32 value = i;
			for (int bit = 0; bit < 8; bit++)
				value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320 : value >> 1;
			entries[i] = value;
		}
	}
};

constexpr CRCTable kTab;

static_assert(kTab.entries[1] == 0x77073096, "CRC-32 table");
static_assert(kTab.entries[255] == 0x2D02EF8D, "CRC-32 table");

}	// namespace


uint32
crc32(const void* data, size_t size)
{
	// Matches what the loop would give for no bytes, ~0xFFFFFFFF, without touching data.
	if (size == 0)
		return 0;

	const uint8* bytes = static_cast<const uint8*>(data);
	uint32 crc = 0xFFFFFFFF;
	// The low byte selects the entry.
	for (size_t i = 0; i < size; i++)
		crc = kTab.entries[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
	return ~crc;
}
