/* Typed wrappers over AddData, SetData and FindData. */
#include "KMessagePrivate.h"

#include <string.h>

namespace VPrivate {


// Shared by the fixed-size Find methods. The caller's value is written only after the type lookup
// and the size check have both succeeded.
template<typename Value>
static status_code
find_value(const KMessage& message, const char* name, type_code type,
	Value* _value)
{
	if (_value == nullptr)
		return V_BAD_VALUE;
	const void* data;
	int32 size;
	status_code status = message.FindData(name, type, &data, &size);
	if (status != V_OK)
		return status;
	// A field can have the right type code and still hold elements of another size; copying
	// sizeof(Value) bytes would then read past the element.
	if (size != (int32)sizeof(Value))
		return V_BAD_DATA;
	memcpy(_value, data, sizeof(Value));
	return V_OK;
}


status_code
KMessage::AddBool(const char* name, bool value)
{
	// Stored as one byte of 0 or 1, whatever size the compiler gives bool.
	uint8 byte = value ? 1 : 0;
	return AddData(name, V_BOOL_TYPE, &byte, 1);
}


status_code
KMessage::AddInt8(const char* name, int8 value)
{
	return AddData(name, V_INT8_TYPE, &value, sizeof(value));
}


status_code
KMessage::AddInt16(const char* name, int16 value)
{
	return AddData(name, V_INT16_TYPE, &value, sizeof(value));
}


status_code
KMessage::AddInt32(const char* name, int32 value)
{
	return AddData(name, V_INT32_TYPE, &value, sizeof(value));
}


status_code
KMessage::AddInt64(const char* name, int64 value)
{
	return AddData(name, V_INT64_TYPE, &value, sizeof(value));
}


status_code
KMessage::AddString(const char* name, const char* value)
{
	if (value == nullptr)
		return V_BAD_VALUE;
	// The terminator is stored too, so "abc" takes 4 bytes; FindString refuses an element without
	// one.
	return AddData(name, V_STRING_TYPE, value, (int32)strlen(value) + 1,
		false);
}


status_code
KMessage::SetBool(const char* name, bool value)
{
	uint8 byte = value ? 1 : 0;
	return SetData(name, V_BOOL_TYPE, &byte, 1);
}


status_code
KMessage::SetInt32(const char* name, int32 value)
{
	return SetData(name, V_INT32_TYPE, &value, sizeof(value));
}


status_code
KMessage::SetInt64(const char* name, int64 value)
{
	return SetData(name, V_INT64_TYPE, &value, sizeof(value));
}


status_code
KMessage::FindBool(const char* name, bool* _value) const
{
	// Read as a byte because a stored value other than 0 or 1 must not be copied into a bool; any
	// non-zero byte counts as true.
	uint8 byte;
	status_code status = find_value(*this, name, V_BOOL_TYPE, &byte);
	if (status == V_OK && _value != nullptr)
		*_value = byte != 0;
	// find_value got the address of the local byte, so a null _value has to be reported here,
	// whatever the lookup returned.
	return _value == nullptr ? V_BAD_VALUE : status;
}


status_code
KMessage::FindInt32(const char* name, int32* _value) const
{
	return find_value(*this, name, V_INT32_TYPE, _value);
}


status_code
KMessage::FindInt64(const char* name, int64* _value) const
{
	return find_value(*this, name, V_INT64_TYPE, _value);
}


// Hands out the pointer from FindData without copying the text. The search for a terminator is
// limited to the element's size, so callers can treat the result as a C string.
status_code
KMessage::FindString(const char* name, int32 index, const char** _value) const
{
	if (_value == nullptr)
		return V_BAD_VALUE;
	const void* data;
	int32 size;
	status_code status = FindData(name, V_STRING_TYPE, index, &data, &size);
	if (status != V_OK)
		return status;
	if (size < 1 || memchr(data, '\0', size) == nullptr)
		return V_BAD_DATA;
	*_value = (const char*)data;
	return V_OK;
}


// The default covers every failure alike: a missing field, another type or a wrong element size.
bool
KMessage::GetBool(const char* name, bool defaultValue) const
{
	bool value;
	return FindBool(name, &value) == V_OK ? value : defaultValue;
}


}	// namespace VPrivate
