/*
 * A flat message: a header and named, typed fields in one contiguous,
 * position-independent buffer that can be copied anywhere as raw bytes (the
 * kernel reads the boot volume message in the same format).
 *
 * Layout (little-endian, offsets from the buffer start, which is 4-aligned):
 *   header, 28 bytes:  magic 0x6B4D7347, size in use, what, sender,
 *                      target token, reply port, reply token (-1 = unset)
 *   fields from 28, each at a 4-aligned offset (align4 of the previous
 *   field's start + its field size):
 *     0  type code       4  element size (-1: variable)   8  element count
 *     12 field size (header start to the last data byte, no padding)
 *     16 int16 header size = align4(20 + name length)     18 name, NUL
 *   data at the header size: fixed-size elements back to back; variable-size
 *   elements each as a 4-aligned int32 length and that many bytes.
 * A fixed-size field of element size 0 holds no elements: nothing in the
 * buffer would bound their count.
 */
#ifndef KAVRO_SUPPORT_KMESSAGE_H
#define KAVRO_SUPPORT_KMESSAGE_H

#include <support/status.h>
#include <support/type_codes.h>
#include <support/types.h>

namespace VPrivate {

class KMessageField;

class KMessage {
public:
	enum {
		kMessageHeaderMagic	= 0x6B4D7347,
	};

	// fFlags
	enum {
		kMessageOwnsBuffer		= 0x01,
		kMessageInitFromBuffer	= 0x02,
		kMessageCloneBuffer		= 0x04,
		kMessageReadOnly		= 0x08,
	};

	struct Header {
		uint32	magic;
		int32	size;
		uint32	what;
		int32	sender;
		int32	targetToken;
		int32	replyPort;
		int32	replyToken;
	};

	typedef void (*PrintFunction)(const char* format, ...);

	// the layout of a field header (KMessagePrivate.h)
	struct FieldHeader;

public:
								KMessage();
								KMessage(uint32 what);
								~KMessage();

			status_code			SetTo(uint32 what, uint32 flags = 0);
			status_code			SetTo(void* buffer, int32 bufferSize,
									uint32 what, uint32 flags = 0);
			// adopts a read-only copy of an existing message; a negative size
			// means the size in the buffer's header
			status_code			SetTo(const void* buffer,
									int32 bufferSize = -1, uint32 flags = 0);
			void				Unset();

			void				SetWhat(uint32 what);
			uint32				What() const;

			const void*			Buffer() const { return fBuffer; }
			int32				BufferCapacity() const
									{ return fBufferCapacity; }
			int32				ContentSize() const;
			uint32				Flags() const { return fFlags; }

			int32				Sender() const;
			int32				TargetToken() const;
			int32				ReplyPort() const;
			int32				ReplyToken() const;
			void				SetDeliveryInfo(int32 targetToken,
									int32 replyPort, int32 replyToken,
									int32 senderTeam);

			bool				IsEmpty() const;

			status_code			FindField(const char* name,
									KMessageField* field) const;
			status_code			FindField(const char* name, type_code type,
									KMessageField* field) const;
			status_code			GetNextField(KMessageField* field) const;

			status_code			AddField(const char* name, type_code type,
									int32 elementSize = -1,
									KMessageField* field = nullptr);
			status_code			AddData(const char* name, type_code type,
									const void* data, int32 numBytes,
									bool isFixedSize = true);
			status_code			AddArray(const char* name, type_code type,
									const void* data, int32 elementSize,
									int32 elementCount);
			status_code			SetData(const char* name, type_code type,
									const void* data, int32 numBytes);

			status_code			FindData(const char* name, type_code type,
									const void** data, int32* numBytes) const;
			status_code			FindData(const char* name, type_code type,
									int32 index, const void** data,
									int32* numBytes) const;

			// typed wrappers
			status_code			AddBool(const char* name, bool value);
			status_code			AddInt8(const char* name, int8 value);
			status_code			AddInt16(const char* name, int16 value);
			status_code			AddInt32(const char* name, int32 value);
			status_code			AddInt64(const char* name, int64 value);
			status_code			AddString(const char* name, const char* value);
			status_code			SetBool(const char* name, bool value);
			status_code			SetInt32(const char* name, int32 value);
			status_code			SetInt64(const char* name, int64 value);
			status_code			FindBool(const char* name, bool* value) const;
			status_code			FindInt32(const char* name,
									int32* value) const;
			status_code			FindInt64(const char* name,
									int64* value) const;
			// only strings whose element holds their terminator
			status_code			FindString(const char* name, int32 index,
									const char** value) const;
			status_code			FindString(const char* name,
									const char** value) const
									{ return FindString(name, 0, value); }
			// the value, or defaultValue when the field is missing
			bool				GetBool(const char* name,
									bool defaultValue) const;

			void				Dump(PrintFunction printFunction) const;

			// re-validates the buffer; panics when it is inconsistent
			void				_CheckBuffer() const;

private:
	friend class KMessageField;

								KMessage(const KMessage&);
			KMessage&			operator=(const KMessage&);

			Header*				_Header() const;
			FieldHeader*		_FieldHeaderAt(int32 offset) const;
			int32				_NextFieldOffset(int32 offset) const;

			status_code			_InitFromBuffer(bool sizeFromBuffer);
			status_code			_Validate(int32* lastFieldOffset) const;
			void				_InitBuffer(uint32 what);

			status_code			_AllocateSpace(int32 size, bool alignAddress,
									bool alignSize, void** _address,
									int32* _alignedSize);
			status_code			_AddField(const char* name, type_code type,
									int32 elementSize, KMessageField* field);
			void				_RemoveLastField(int32 previousSize,
									int32 previousLastFieldOffset);
			status_code			_AddFieldData(KMessageField* field,
									const void* data, int32 elementSize,
									int32 elementCount);

private:
			Header				fHeader;
			void*				fBuffer;
			int32				fBufferCapacity;
			uint32				fFlags;
			int32				fLastFieldOffset;
};

class KMessageField {
public:
								KMessageField();

			void				SetTo(KMessage* message, int32 headerOffset);
			void				Unset();

			KMessage*			Message() const { return fMessage; }
			int32				HeaderOffset() const { return fHeaderOffset; }

			const char*			Name() const;
			type_code			TypeCode() const;
			bool				HasFixedElementSize() const;
			int32				ElementSize() const;

			status_code			AddElement(const void* data,
									int32 elementSize = -1);
			status_code			AddElements(const void* data, int32 count,
									int32 elementSize = -1);
			const void*			ElementAt(int32 index,
									int32* size = nullptr) const;
			int32				CountElements() const;

private:
	friend class KMessage;

			KMessage::FieldHeader* _Header() const;

			KMessage*			fMessage;
			int32				fHeaderOffset;
};

}	// namespace VPrivate

#endif	// KAVRO_SUPPORT_KMESSAGE_H
