/*
 * KMessage: building, adopting, validating and searching flat messages. The
 * byte layout is described in support/KMessage.h.
 */
#include <support/KMessage.h>

#include <stdlib.h>
#include <string.h>

#include <boot/platform.h>

#include "KMessagePrivate.h"

namespace VPrivate {

// An empty message is the header alone, and the first field begins right behind it, so this is
// both the smallest valid size and the first field offset.
static const int32 kHeaderSize = sizeof(KMessage::Header);
static_assert(sizeof(KMessage::Header) == 28, "message header is 28 bytes");

// the largest buffer the message lets itself grow to: sizes are int32 and
// rounding up to 64 must not overflow
static const int64 kMaxMessageSize = 0x7FFFFF00;


// Starts on the header embedded in the object, so an empty message needs no allocation.
// _AllocateSpace() moves it to the heap when the first field is added.
KMessage::KMessage()
	:
	fBuffer(&fHeader),
	fBufferCapacity(kHeaderSize),
	fFlags(0),
	fLastFieldOffset(0)
{
	_InitBuffer(0);
}


KMessage::KMessage(uint32 what)
	:
	fBuffer(&fHeader),
	fBufferCapacity(kHeaderSize),
	fFlags(0),
	fLastFieldOffset(0)
{
	_InitBuffer(what);
}


KMessage::~KMessage()
{
	Unset();
}


status_code
KMessage::SetTo(uint32 what, uint32 flags)
{
	Unset();
	SetWhat(what);
	return V_OK;
}


// Starts an empty message in the caller's buffer or, with kMessageInitFromBuffer, adopts the one
// already there; a negative bufferSize then means that the header tells the size. The old content
// is gone even if the call fails. With kMessageOwnsBuffer the buffer must come from malloc(),
// because it is passed to realloc() and free().
status_code
KMessage::SetTo(void* buffer, int32 bufferSize, uint32 what, uint32 flags)
{
	Unset();

	bool initFromBuffer = (flags & kMessageInitFromBuffer) != 0;
	if (buffer == nullptr)
		return V_BAD_VALUE;
	if (bufferSize < 0 && !initFromBuffer)
		return V_BAD_VALUE;
	if (bufferSize >= 0 && bufferSize < kHeaderSize)
		return V_BAD_VALUE;
	if ((flags & (kMessageReadOnly | kMessageCloneBuffer)) != 0
		&& !initFromBuffer)
		return V_BAD_VALUE;

	fBuffer = buffer;
	fBufferCapacity = bufferSize;
	fFlags = flags;

	if (!initFromBuffer) {
		_InitBuffer(what);
		return V_OK;
	}

	status_code status = _InitFromBuffer(bufferSize < 0);
	if (status != V_OK)
		Unset();
	return status;
}


// Adopts the message as read-only, so adding fields and SetData() return V_NOT_ALLOWED. A buffer
// not aligned to 4 bytes is replaced by a copy of the message's own, which does accept them.
status_code
KMessage::SetTo(const void* buffer, int32 bufferSize, uint32 flags)
{
	return SetTo(const_cast<void*>(buffer), bufferSize, 0,
		flags | kMessageInitFromBuffer | kMessageReadOnly);
}


// Goes back to the embedded header. fFlags keeps its value, so code that tests a flag also has to
// check that fBuffer is not &fHeader; here this keeps a second call from freeing the embedded
// header.
void
KMessage::Unset()
{
	if ((fFlags & kMessageOwnsBuffer) != 0 && fBuffer != &fHeader)
		free(fBuffer);
	fBuffer = &fHeader;
	fBufferCapacity = kHeaderSize;
	_InitBuffer(0);
}


void
KMessage::SetWhat(uint32 what)
{
	_Header()->what = what;
}


uint32
KMessage::What() const
{
	return _Header()->what;
}


int32
KMessage::ContentSize() const
{
	return _Header()->size;
}


int32
KMessage::Sender() const
{
	return _Header()->sender;
}


int32
KMessage::TargetToken() const
{
	return _Header()->targetToken;
}


int32
KMessage::ReplyPort() const
{
	return _Header()->replyPort;
}


int32
KMessage::ReplyToken() const
{
	return _Header()->replyToken;
}


void
KMessage::SetDeliveryInfo(int32 targetToken, int32 replyPort,
	int32 replyToken, int32 senderTeam)
{
	Header* header = _Header();
	header->sender = senderTeam;
	header->targetToken = targetToken;
	header->replyPort = replyPort;
	header->replyToken = replyToken;
}


// Field offsets start at 28, behind the header, so 0 can stand for no field.
bool
KMessage::IsEmpty() const
{
	return fLastFieldOffset <= 0;
}


status_code
KMessage::FindField(const char* name, KMessageField* field) const
{
	return FindField(name, V_ANY_TYPE, field);
}


// Goes through the fields in order and returns the first match. field may be null if only the
// existence matters, as in AddField(), and is written only on success.
status_code
KMessage::FindField(const char* name, type_code type,
	KMessageField* field) const
{
	if (name == nullptr)
		return V_BAD_VALUE;

	KMessageField current;
	while (GetNextField(&current) == V_OK) {
		if (type != V_ANY_TYPE && current.TypeCode() != type)
			continue;
		if (strcmp(current.Name(), name) == 0) {
			if (field != nullptr)
				*field = current;
			return V_OK;
		}
	}
	return V_NAME_NOT_FOUND;
}


// Serves as an iterator: a field without a message is set to the first field, any other moves on
// by one, and V_NAME_NOT_FOUND marks the end.
status_code
KMessage::GetNextField(KMessageField* field) const
{
	if (field == nullptr
		|| (field->Message() != nullptr && field->Message() != this))
		return V_BAD_VALUE;
	if (IsEmpty())
		return V_NAME_NOT_FOUND;

	KMessage* self = const_cast<KMessage*>(this);
	if (field->Message() == nullptr) {
		field->SetTo(self, kHeaderSize);
		return V_OK;
	}

	int32 offset = field->HeaderOffset();
	// The offset can be stale, for instance after the field was taken back, and must not lead past
	// the last field.
	if (offset < kHeaderSize || offset > fLastFieldOffset)
		return V_BAD_VALUE;
	if (offset == fLastFieldOffset)
		return V_NAME_NOT_FOUND;

	field->SetTo(self, _NextFieldOffset(offset));
	return V_OK;
}


status_code
KMessage::AddField(const char* name, type_code type, int32 elementSize,
	KMessageField* field)
{
	if (name == nullptr || type == V_ANY_TYPE)
		return V_BAD_VALUE;
	if (FindField(name, nullptr) == V_OK)
		return V_NAME_IN_USE;
	return _AddField(name, type, elementSize, field);
}


// Appends one element, creating the field if there is none. An existing field must have the same
// type and be the last one in the message: after adding "a" and then "b", another element for "a"
// gets V_BAD_VALUE from _AddFieldData(). isFixedSize matters only for a new field.
status_code
KMessage::AddData(const char* name, type_code type, const void* data,
	int32 numBytes, bool isFixedSize)
{
	if (name == nullptr || type == V_ANY_TYPE || data == nullptr
		|| numBytes < 0)
		return V_BAD_VALUE;

	KMessageField field;
	if (FindField(name, &field) == V_OK) {
		if (field.TypeCode() != type)
			return V_BAD_TYPE;
		return _AddFieldData(&field, data, numBytes, 1);
	}

	// Noted before anything is added, so that _RemoveLastField() can undo the new field if its
	// data cannot be added.
	int32 previousSize = ContentSize();
	int32 previousLastField = fLastFieldOffset;
	status_code status = _AddField(name, type, isFixedSize ? numBytes : -1,
		&field);
	if (status == V_OK)
		status = _AddFieldData(&field, data, numBytes, 1);
	if (status != V_OK)
		_RemoveLastField(previousSize, previousLastField);
	return status;
}


// Appends elementCount elements lying one after another in data. With a count of 0 a new field is
// still created, but stays without elements.
status_code
KMessage::AddArray(const char* name, type_code type, const void* data,
	int32 elementSize, int32 elementCount)
{
	if (name == nullptr || type == V_ANY_TYPE || data == nullptr
		|| elementSize < 0 || elementCount < 0)
		return V_BAD_VALUE;

	KMessageField field;
	if (FindField(name, &field) == V_OK) {
		if (field.TypeCode() != type)
			return V_BAD_TYPE;
		return _AddFieldData(&field, data, elementSize, elementCount);
	}

	int32 previousSize = ContentSize();
	int32 previousLastField = fLastFieldOffset;
	status_code status = _AddField(name, type, elementSize, &field);
	if (status == V_OK)
		status = _AddFieldData(&field, data, elementSize, elementCount);
	if (status != V_OK)
		_RemoveLastField(previousSize, previousLastField);
	return status;
}


// Sets the first element of a fixed-size field, creating the field if needed. A value of another
// size is refused: a field of 4-byte elements does not take 8 bytes.
status_code
KMessage::SetData(const char* name, type_code type, const void* data,
	int32 numBytes)
{
	// Checked here because overwriting an element does not go through _AllocateSpace(), which has
	// the same check.
	if ((fFlags & kMessageReadOnly) != 0 && fBuffer != &fHeader)
		return V_NOT_ALLOWED;
	if (name == nullptr || type == V_ANY_TYPE || data == nullptr
		|| numBytes < 0)
		return V_BAD_VALUE;

	KMessageField field;
	if (FindField(name, &field) != V_OK) {
		int32 previousSize = ContentSize();
		int32 previousLastField = fLastFieldOffset;
		status_code status = _AddField(name, type, numBytes, &field);
		if (status == V_OK)
			status = _AddFieldData(&field, data, numBytes, 1);
		if (status != V_OK)
			_RemoveLastField(previousSize, previousLastField);
		return status;
	}

	if (field.TypeCode() != type || !field.HasFixedElementSize()
		|| field.ElementSize() != numBytes)
		return V_BAD_VALUE;
	if (field.CountElements() == 0)
		return _AddFieldData(&field, data, numBytes, 1);

	// replace the first element in place: the message never grows here
	int32 size;
	void* element = const_cast<void*>(field.ElementAt(0, &size));
	memcpy(element, data, numBytes);
	return V_OK;
}


status_code
KMessage::FindData(const char* name, type_code type, const void** data,
	int32* numBytes) const
{
	return FindData(name, type, 0, data, numBytes);
}


// The pointer returned leads into the message buffer, so it becomes invalid once an addition moves
// that buffer or Unset() frees it.
status_code
KMessage::FindData(const char* name, type_code type, int32 index,
	const void** data, int32* numBytes) const
{
	if (name == nullptr || data == nullptr || numBytes == nullptr)
		return V_BAD_VALUE;

	KMessageField field;
	status_code status = FindField(name, type, &field);
	if (status != V_OK)
		return status;

	int32 size;
	const void* element = field.ElementAt(index, &size);
	if (element == nullptr)
		return V_BAD_INDEX;
	*data = element;
	*numBytes = size;
	return V_OK;
}


// #pragma mark - internals


KMessage::Header*
KMessage::_Header() const
{
	return static_cast<Header*>(fBuffer);
}


KMessage::FieldHeader*
KMessage::_FieldHeaderAt(int32 offset) const
{
	return reinterpret_cast<FieldHeader*>(static_cast<uint8*>(fBuffer)
		+ offset);
}


// fieldSize leaves out the padding behind the data, so the sum is rounded up: a field at 28 with a
// size of 25 ends at 53, and the next one begins at 56.
int32
KMessage::_NextFieldOffset(int32 offset) const
{
	return kmessage_align4(offset + _FieldHeaderAt(offset)->fieldSize);
}


void
KMessage::_InitBuffer(uint32 what)
{
	Header* header = _Header();
	header->magic = kMessageHeaderMagic;
	header->size = kHeaderSize;
	header->what = what;
	header->sender = -1;
	header->targetToken = -1;
	header->replyPort = -1;
	header->replyToken = -1;
	fLastFieldOffset = 0;
}


status_code
KMessage::_InitFromBuffer(bool sizeFromBuffer)
{
	if (fBuffer == nullptr)
		return V_BAD_DATA;

	// Headers are accessed in place, so a misaligned buffer is copied even without
	// kMessageCloneBuffer.
	if ((fFlags & kMessageCloneBuffer) != 0
		|| ((addr_t)fBuffer & 3) != 0) {
		if (sizeFromBuffer) {
			// the header may be unaligned: copy it out before looking
			Header header;
			memcpy(&header, fBuffer, sizeof(header));
			if (header.size < kHeaderSize)
				return V_BAD_DATA;
			fBufferCapacity = header.size;
		}

		void* copy = malloc(fBufferCapacity);
		if (copy == nullptr)
			return V_NO_MEMORY;
		memcpy(copy, fBuffer, fBufferCapacity);
		if ((fFlags & kMessageOwnsBuffer) != 0)
			free(fBuffer);
		fBuffer = copy;
		// The copy belongs to the message, which may therefore change it and let it grow.
		fFlags &= ~(uint32)(kMessageCloneBuffer | kMessageReadOnly);
		fFlags |= kMessageOwnsBuffer;
	}

	if (sizeFromBuffer)
		fBufferCapacity = _Header()->size;

	// The lookups rely on fLastFieldOffset and on the sizes stored in the fields, so the layout is
	// checked before the offset is taken over.
	int32 lastFieldOffset;
	status_code status = _Validate(&lastFieldOffset);
	if (status != V_OK)
		return status;
	fLastFieldOffset = lastFieldOffset;
	return V_OK;
}


status_code
KMessage::_Validate(int32* _lastFieldOffset) const
{
	KMessageLayoutChecker checker(fBuffer, fBufferCapacity);
	return checker.Check(_lastFieldOffset);
}


// Checks the buffer again and panics if its layout is broken or its last field is not where
// fLastFieldOffset says.
void
KMessage::_CheckBuffer() const
{
	if (fBuffer == &fHeader)
		return;

	int32 lastFieldOffset;
	if (_Validate(&lastFieldOffset) != V_OK)
		panic("internal data mangled");
	if (lastFieldOffset != (fLastFieldOffset < 0 ? 0 : fLastFieldOffset))
		panic("fLastFieldOffset changed during KMessage::_CheckBuffer()");
}


// Extends the content by size bytes and returns where the new space starts. With 53 bytes of
// content, a size of 10 and both alignments, it starts at 56, the content grows to 68 and
// *_alignedSize is 12. The buffer may move, so pointers into it have to be fetched again
// afterwards.
status_code
KMessage::_AllocateSpace(int32 size, bool alignAddress, bool alignSize,
	void** _address, int32* _alignedSize)
{
	if ((fFlags & kMessageReadOnly) != 0 && fBuffer != &fHeader)
		return V_NOT_ALLOWED;
	if (size < 0)
		return V_BAD_VALUE;

	int64 offset = ContentSize();
	if (alignAddress)
		offset = kmessage_align4(offset);
	// Calculated in 64 bits, so that an oversized request meets the limit instead of wrapping
	// around.
	int64 newSize = offset + size;
	if (alignSize)
		newSize = kmessage_align4(newSize);
	if (newSize > kMaxMessageSize)
		return V_NO_MEMORY;

	if (fBuffer == &fHeader) {
		int32 capacity = kmessage_align64((int32)newSize);
		void* buffer = malloc(capacity);
		if (buffer == nullptr)
			return V_NO_MEMORY;
		// Carries over the what and the delivery info set so far.
		memcpy(buffer, &fHeader, kHeaderSize);
		fBuffer = buffer;
		fBufferCapacity = capacity;
		// read-only was about an adopted buffer that is gone now
		fFlags = (fFlags | kMessageOwnsBuffer)
			& ~(uint32)(kMessageReadOnly | kMessageCloneBuffer);
	} else if (newSize > fBufferCapacity) {
		// A buffer that belongs to the caller can be filled up to its capacity but not
		// reallocated.
		if ((fFlags & kMessageOwnsBuffer) == 0)
			return V_BUFFER_OVERFLOW;
		int32 capacity = kmessage_align64((int32)newSize);
		void* buffer = realloc(fBuffer, capacity);
		// realloc() leaves the old block intact on failure, so the message stays usable.
		if (buffer == nullptr)
			return V_NO_MEMORY;
		fBuffer = buffer;
		fBufferCapacity = capacity;
	}

	_Header()->size = (int32)newSize;
	*_address = static_cast<uint8*>(fBuffer) + offset;
	*_alignedSize = (int32)(newSize - offset);
	return V_OK;
}


// Writes the header of a field without elements at the end of the message. An elementSize of -1
// stands for elements of varying size. Whether the name is already in use is for the caller to
// check.
status_code
KMessage::_AddField(const char* name, type_code type, int32 elementSize,
	KMessageField* field)
{
	size_t nameLength = strlen(name);
	if (nameLength == 0 || nameLength > kMaxFieldNameLength)
		return V_BAD_VALUE;
	if (elementSize < -1)
		return V_BAD_VALUE;

	void* address;
	int32 alignedSize;
	status_code status = _AllocateSpace(
		(int32)(kFieldHeaderBaseSize + nameLength), true, true, &address,
		&alignedSize);
	if (status != V_OK)
		return status;

	FieldHeader* header = static_cast<FieldHeader*>(address);
	header->type = type;
	header->elementSize = elementSize;
	header->elementCount = 0;
	header->fieldSize = alignedSize;
	header->headerSize = (int16)alignedSize;
	// the name and its padding up to the data
	memset(header->name, 0, alignedSize - offsetof(FieldHeader, name));
	memcpy(header->name, name, nameLength);

	// Kept as an offset, because an address would not survive a move of the buffer.
	fLastFieldOffset = (int32)((uint8*)address - (uint8*)fBuffer);
	if (field != nullptr)
		field->SetTo(this, fLastFieldOffset);
	return V_OK;
}


// Takes back a field whose data could not be added: a failed addition leaves
// the message as it was.
void
KMessage::_RemoveLastField(int32 previousSize, int32 previousLastFieldOffset)
{
	// On the embedded header nothing was added. Otherwise only the content shrinks, while the
	// buffer keeps its capacity.
	if (fBuffer == &fHeader || previousSize > ContentSize())
		return;
	_Header()->size = previousSize;
	fLastFieldOffset = previousLastFieldOffset;
}


// Only the last field can take elements, because its data ends where the content ends. Fixed-size
// elements are packed without gaps; others get a 4-byte length in front and start at a multiple of
// 4. Two of 5 bytes thus take 9 bytes, 3 of padding and 9 more, 21 in all.
status_code
KMessage::_AddFieldData(KMessageField* field, const void* data,
	int32 elementSize, int32 elementCount)
{
	if (field == nullptr || field->Message() != this
		|| field->HeaderOffset() != fLastFieldOffset || fLastFieldOffset <= 0
		|| data == nullptr || elementSize < 0 || elementCount < 0)
		return V_BAD_VALUE;
	if (elementCount == 0)
		return V_OK;

	int32 fieldOffset = field->HeaderOffset();
	const uint8* source = static_cast<const uint8*>(data);

	if (field->HasFixedElementSize()) {
		// a fixed-size field of empty elements holds none (an adopted
		// message could not have them either)
		if (elementSize != field->ElementSize() || elementSize == 0)
			return V_BAD_VALUE;
		int64 total = (int64)elementSize * elementCount;
		if (total > kMaxMessageSize)
			return V_NO_MEMORY;

		// Only the first element is aligned; padding before a later one would leave a gap, for
		// instance between 2-byte elements added one at a time.
		bool first = _FieldHeaderAt(fieldOffset)->elementCount == 0;
		void* address;
		int32 alignedSize;
		status_code status = _AllocateSpace((int32)total, first, false,
			&address, &alignedSize);
		if (status != V_OK)
			return status;
		memcpy(address, source, total);

		// the buffer may have moved
		FieldHeader* header = _FieldHeaderAt(fieldOffset);
		header->elementCount += elementCount;
		header->fieldSize = ContentSize() - fieldOffset;
		return V_OK;
	}

	// Keeps elementSize + 4 below from overflowing an int32.
	if (elementSize > kMaxMessageSize - 4)
		return V_NO_MEMORY;
	for (int32 i = 0; i < elementCount; i++) {
		void* address;
		int32 alignedSize;
		status_code status = _AllocateSpace(elementSize + 4, true, false,
			&address, &alignedSize);
		if (status != V_OK)
			return status;
		memcpy(address, &elementSize, 4);
		memcpy((uint8*)address + 4, source + (int64)i * elementSize,
			elementSize);

		FieldHeader* header = _FieldHeaderAt(fieldOffset);
		// Updated after each element, so that the header matches the content even if a later one
		// fails.
		header->elementCount++;
		header->fieldSize = ContentSize() - fieldOffset;
	}
	return V_OK;
}


}	// namespace VPrivate
