/*
 * The content mkyfs generates for files of a description ("file" and "many"
 * lines): a reproducible byte sequence per seed, different in every 8-byte
 * word, so that a block read from the wrong place never matches. Tests use
 * the same function to check what they read back.
 */
#ifndef KAVRO_MKYFS_PATTERN_H
#define KAVRO_MKYFS_PATTERN_H

#include <stddef.h>
#include <stdint.h>

inline uint64_t mkyfs_pattern_word(uint64_t seed, uint64_t wordIndex)
{
	uint64_t x = seed * 0x9E3779B97F4A7C15ULL + wordIndex + 1;
	x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
	x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
	return x ^ (x >> 31);
}

// Fills buffer with the bytes at [offset, offset + size) of the sequence.
inline void mkyfs_pattern_fill(uint64_t seed, uint64_t offset, uint8_t* buffer,
	size_t size)
{
	for (size_t i = 0; i < size; i++) {
		uint64_t position = offset + i;
		buffer[i] = (uint8_t)(mkyfs_pattern_word(seed, position / 8)
			>> (8 * (position % 8)));
	}
}

#endif	// KAVRO_MKYFS_PATTERN_H
