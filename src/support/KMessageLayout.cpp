/*
 * Validation of adopted message buffers. The bytes come from elsewhere (the
 * kernel arguments, a copy of unknown origin), so every size and offset is
 * checked before it is used.
 */
#include "KMessagePrivate.h"

#include <string.h>

namespace VPrivate {

static const int32 kHeaderSize = sizeof(KMessage::Header);


status_code
KMessageLayoutChecker::Check(int32* _lastFieldOffset) const
{
	if (fBuffer == nullptr || fCapacity < kHeaderSize)
		return V_BAD_DATA;

	KMessage::Header header;
	memcpy(&header, fBuffer, sizeof(header));
	if (header.magic != (uint32)KMessage::kMessageHeaderMagic
		|| header.size < kHeaderSize || header.size > fCapacity)
		return V_BAD_DATA;

	int32 used = header.size;
	int64 lastFieldOffset = 0;
	int64 offset = kHeaderSize;
	while (offset < used) {
		if (used - offset < kFieldHeaderBaseSize)
			return V_BAD_DATA;

		KMessage::FieldHeader field;
		memcpy(&field, fBuffer + offset, sizeof(field));
		status_code status = _CheckField(offset, used, field);
		if (status != V_OK)
			return status;

		lastFieldOffset = offset;
		offset = kmessage_align4(offset + field.fieldSize);
	}

	*_lastFieldOffset = (int32)lastFieldOffset;
	return V_OK;
}


status_code
KMessageLayoutChecker::_CheckField(int64 offset, int32 used,
	const KMessage::FieldHeader& field) const
{
	int64 remaining = used - offset;
	if (field.type == V_ANY_TYPE || field.elementCount < 0
		|| field.fieldSize < kFieldHeaderBaseSize || field.fieldSize > remaining
		|| field.headerSize < kFieldHeaderBaseSize
		|| field.headerSize > field.fieldSize)
		return V_BAD_DATA;

	const char* name = (const char*)fBuffer + offset
		+ offsetof(KMessage::FieldHeader, name);
	size_t nameSpace = field.headerSize - offsetof(KMessage::FieldHeader, name);
	const char* end = (const char*)memchr(name, '\0', nameSpace);
	if (end == nullptr || end == name)
		return V_BAD_DATA;

	if (field.elementSize >= 0) {
		// Fixed-size elements must lie inside the field. Elements of no
		// bytes would not: a count of them is bounded by nothing in the
		// buffer, and every reader of the field walks that count.
		if (field.elementSize == 0)
			return field.elementCount == 0 ? V_OK : V_BAD_DATA;
		if ((int64)field.elementSize * field.elementCount
				> field.fieldSize - field.headerSize)
			return V_BAD_DATA;
		return V_OK;
	}
	if (field.elementSize != -1)
		return V_BAD_DATA;

	// each element: a 4-aligned length word and that many bytes; every
	// element takes at least 4 bytes, so the walk ends with the used bytes
	int64 position = kmessage_align4(offset + field.headerSize);
	int64 elementsEnd = offset + field.headerSize;
	for (int32 i = 0; i < field.elementCount; i++) {
		if (position + 4 > used)
			return V_BAD_DATA;
		int32 length;
		memcpy(&length, fBuffer + position, 4);
		if (length < 0 || position + 4 + length > used)
			return V_BAD_DATA;
		elementsEnd = position + 4 + length;
		position = kmessage_align4(elementsEnd);
	}
	if (elementsEnd - offset > field.fieldSize)
		return V_BAD_DATA;
	return V_OK;
}


}	// namespace VPrivate
