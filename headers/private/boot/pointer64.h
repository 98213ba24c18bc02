/*
 * A pointer field of a record that crosses into the kernel: always 64 bits
 * wide and byte aligned, so it can sit at any offset of a packed record.
 * While the loader runs it holds a loader address; the hand-off replaces it
 * by a kernel address, which the loader must no longer dereference.
 */
#ifndef KAVRO_BOOT_POINTER64_H
#define KAVRO_BOOT_POINTER64_H

#include <support/types.h>

namespace pointer64_detail {
	template<typename T> struct is_address { static const bool value = false; };
	template<> struct is_address<int> { static const bool value = true; };
	template<> struct is_address<unsigned> { static const bool value = true; };
	template<> struct is_address<long> { static const bool value = true; };
	template<> struct is_address<unsigned long>
		{ static const bool value = true; };
	template<> struct is_address<long long> { static const bool value = true; };
	template<> struct is_address<unsigned long long>
		{ static const bool value = true; };
}

template<typename Type>
struct KAVRO_PACKED Pointer64 {
	uint64	value;

	Type* Pointer() const { return (Type*)(addr_t)value; }
	uint64 Get() const { return value; }
	void SetTo(uint64 address) { value = address; }

	operator Type*() const { return Pointer(); }
	Type* operator->() const { return Pointer(); }

	Pointer64& operator=(Type* pointer)
	{
		value = (addr_t)pointer;
		return *this;
	}

	// raw addresses, e.g. converted kernel addresses or a literal 0
	template<typename Integer>
		requires pointer64_detail::is_address<Integer>::value
	Pointer64& operator=(Integer address)
	{
		value = (uint64)address;
		return *this;
	}
};

static_assert(sizeof(Pointer64<void>) == 8);
static_assert(alignof(Pointer64<void>) == 1);

#endif
