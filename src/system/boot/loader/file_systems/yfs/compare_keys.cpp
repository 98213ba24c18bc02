// Ordering of B+tree keys by their type code.
#include <string.h>

#include "BPlusTree.h"

namespace YFS {

namespace {

enum {
	kStringType		= 0x43535452,
	kMimeStringType	= 0x4D494D53,
	kInt32Type		= 0x4C4F4E47,
	kUInt32Type		= 0x554C4E47,
	kInt64Type		= 0x4C4C4E47,
	kUInt64Type		= 0x554C4C47,
	kFloatType		= 0x464C4F54,
	kDoubleType		= 0x44424C45
};


// A numeric key shorter than its type reads as if padded with zeros, so that
// a damaged key never makes the comparison read past it.
template<typename Type>
Type
key_value(const void* key, int keyLength)
{
	Type value = 0;
	size_t length = keyLength < 0 ? 0 : (size_t)keyLength;
	memcpy(&value, key, length < sizeof(Type) ? length : sizeof(Type));
	return value;
}


template<typename Type>
int32
compare_ordered(const void* key1, int keyLength1, const void* key2,
	int keyLength2)
{
	Type value1 = key_value<Type>(key1, keyLength1);
	Type value2 = key_value<Type>(key2, keyLength2);
	if (value2 > value1)
		return -1;
	if (value1 > value2)
		return 1;
	return 0;
}


int32
compare_strings(const uint8* key1, int keyLength1, const uint8* key2,
	int keyLength2)
{
	int length = keyLength1 < keyLength2 ? keyLength1 : keyLength2;
	for (int i = 0; i < length; i++) {
		if (key1[i] != key2[i])
			return (int32)key1[i] - (int32)key2[i];
		if (key1[i] == '\0')
			return 0;
	}

	// equal up to the shorter one: the shorter string comes first
	size_t end1 = strnlen((const char*)key1, keyLength1 < 0 ? 0 : keyLength1);
	size_t end2 = strnlen((const char*)key2, keyLength2 < 0 ? 0 : keyLength2);
	if (end1 < end2)
		return -1;
	if (end1 > end2)
		return 1;
	return 0;
}

}	// namespace


int32
compareKeys(uint32 type, const void* key1, int keyLength1, const void* key2,
	int keyLength2)
{
	switch (type) {
		case kStringType:
		case kMimeStringType:
			return compare_strings((const uint8*)key1, keyLength1,
				(const uint8*)key2, keyLength2);
		case kInt32Type:
			return compare_ordered<int32>(key1, keyLength1, key2, keyLength2);
		case kUInt32Type:
			return compare_ordered<uint32>(key1, keyLength1, key2, keyLength2);
		case kInt64Type:
			return compare_ordered<int64>(key1, keyLength1, key2, keyLength2);
		case kUInt64Type:
			return compare_ordered<uint64>(key1, keyLength1, key2, keyLength2);
		case kFloatType:
			return compare_ordered<float>(key1, keyLength1, key2, keyLength2);
		case kDoubleType:
			return compare_ordered<double>(key1, keyLength1, key2, keyLength2);
	}
	return -1;
}

}	// namespace YFS
