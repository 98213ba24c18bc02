/* KMessageField: a handle naming one field of a message by its offset. */
#include "KMessagePrivate.h"

#include <string.h>

namespace VPrivate {


// Offset 0 is where the message's own header lies, so it names no field.
KMessageField::KMessageField()
	:
	fMessage(nullptr),
	fHeaderOffset(0)
{
}


void
KMessageField::SetTo(KMessage* message, int32 headerOffset)
{
	fMessage = message;
	fHeaderOffset = headerOffset;
}


void
KMessageField::Unset()
{
	fMessage = nullptr;
	fHeaderOffset = 0;
}


// The header is looked up afresh on each call, so the handle keeps no pointer into the buffer. The
// accessors answer a null header with a neutral value.
KMessage::FieldHeader*
KMessageField::_Header() const
{
	if (fMessage == nullptr)
		return nullptr;
	return fMessage->_FieldHeaderAt(fHeaderOffset);
}


const char*
KMessageField::Name() const
{
	KMessage::FieldHeader* header = _Header();
	return header != nullptr ? header->name : nullptr;
}


type_code
KMessageField::TypeCode() const
{
	KMessage::FieldHeader* header = _Header();
	return header != nullptr ? header->type : 0;
}


bool
KMessageField::HasFixedElementSize() const
{
	KMessage::FieldHeader* header = _Header();
	return header != nullptr && header->elementSize >= 0;
}


// -1 means either that every element has its own size or that there is no header;
// HasFixedElementSize() is false for both.
int32
KMessageField::ElementSize() const
{
	KMessage::FieldHeader* header = _Header();
	return header != nullptr ? header->elementSize : -1;
}


status_code
KMessageField::AddElement(const void* data, int32 elementSize)
{
	return AddElements(data, 1, elementSize);
}


status_code
KMessageField::AddElements(const void* data, int32 count, int32 elementSize)
{
	if (fMessage == nullptr)
		return V_BAD_VALUE;
	// A negative size stands for the field's own element size. It stays -1 if the elements vary in
	// size.
	if (elementSize < 0)
		elementSize = ElementSize();
	return fMessage->_AddFieldData(this, data, elementSize, count);
}


// Returns null without touching _size if the index is out of range. Fixed-size elements are found
// by multiplication, others by walking the length words from the first element, so the cost grows
// with the index.
const void*
KMessageField::ElementAt(int32 index, int32* _size) const
{
	KMessage::FieldHeader* header = _Header();
	if (header == nullptr || index < 0 || index >= header->elementCount)
		return nullptr;

	const uint8* data = (const uint8*)header + header->headerSize;
	if (header->elementSize >= 0) {
		if (_size != nullptr)
			*_size = header->elementSize;
		return data + (int64)index * header->elementSize;
	}

	const uint8* base = (const uint8*)fMessage->Buffer();
	// Alignment counts from the start of the buffer, not of the field. With a length word at 60
	// and a length of 5, the data covers 64 to 68 and the next length word is at align4(69) = 72.
	int64 position = kmessage_align4(data - base);
	int32 length;
	for (int32 i = 0; ; i++) {
		memcpy(&length, base + position, 4);
		if (i == index)
			break;
		position = kmessage_align4(position + 4 + length);
	}
	if (_size != nullptr)
		*_size = length;
	return base + position + 4;
}


int32
KMessageField::CountElements() const
{
	KMessage::FieldHeader* header = _Header();
	return header != nullptr ? header->elementCount : 0;
}


}	// namespace VPrivate
