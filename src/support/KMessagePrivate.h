/* Internals shared by the KMessage sources: the field header and helpers. */
#ifndef KAVRO_SUPPORT_KMESSAGE_PRIVATE_H
#define KAVRO_SUPPORT_KMESSAGE_PRIVATE_H

#include <support/KMessage.h>

namespace VPrivate {

struct KMessage::FieldHeader {
	type_code	type;
	int32		elementSize;	// -1: every element carries its own size
	int32		elementCount;
	int32		fieldSize;		// header start to the last data byte
	int16		headerSize;		// align4(20 + name length)
	char		name[2];		// NUL-terminated, padded to headerSize
};

static_assert(offsetof(KMessage::FieldHeader, name) == 18,
	"the field name follows 18 fixed header bytes");

// a field header reserves this many bytes plus the name length
static const int32 kFieldHeaderBaseSize = 20;
// the header size is an int16
static const size_t kMaxFieldNameLength = 32764 - kFieldHeaderBaseSize;

static inline int64
kmessage_align4(int64 value)
{
	return (value + 3) & ~(int64)3;
}

static inline int32
kmessage_align64(int32 value)
{
	return (value + 63) & ~63;
}

// Validates a message buffer of the given capacity: the header, every field
// and every element must lie inside the bytes in use.
class KMessageLayoutChecker {
public:
	KMessageLayoutChecker(const void* buffer, int32 capacity)
		: fBuffer(static_cast<const uint8*>(buffer)), fCapacity(capacity) {}

	status_code Check(int32* _lastFieldOffset) const;

private:
	status_code _CheckField(int64 offset, int32 used,
		const KMessage::FieldHeader& field) const;

	const uint8*	fBuffer;
	int32			fCapacity;
};

}	// namespace VPrivate

#endif
