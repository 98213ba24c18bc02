// A flat message from elsewhere: adopted read-only, every field and element
// read, dumped, and copied field by field into a writable message that must
// then hold the same.
#include <loader_libc.h>
#include <support/KMessage.h>

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_loader.h"

using VPrivate::KMessage;
using VPrivate::KMessageField;

namespace {

// element reads an input may cost (a variable-size element is found by
// walking the ones before it)
const int32 kElementBudget = 20000;

volatile uint32 sSum;


void
print(const char* format, ...)
{
	char line[256];
	va_list args;
	va_start(args, format);
	boot_vsnprintf(line, sizeof(line), format, args);
	va_end(args);
}


// every element of every field, and the copy; false when the copy could
// not be made (a hostile name, say), which is no fault
bool
copy_fields(const KMessage& source, KMessage& copy, int32& budget)
{
	bool copied = true;
	KMessageField field;
	while (source.GetNextField(&field) == V_OK) {
		const char* name = field.Name();
		if (name == nullptr)
			abort();
		sSum = sSum + strlen(name);
		int32 count = field.CountElements();
		KMessageField target;
		bool add = copied && copy.AddField(name, field.TypeCode(),
			field.HasFixedElementSize() ? field.ElementSize() : -1,
			&target) == V_OK;
		if (!add)
			copied = false;
		for (int32 i = 0; i < count && budget > 0; i++, budget--) {
			int32 size = -1;
			const void* data = field.ElementAt(i, &size);
			if (data == nullptr || size < 0)
				abort();
			// the element's bytes are readable (the sanitizer checks)
			for (int32 j = 0; j < size; j++)
				sSum = sSum + ((const uint8*)data)[j];
			if (add && target.AddElement(data, size) != V_OK)
				copied = add = false;
		}
		if (budget <= 0)
			copied = false;
	}
	return copied;
}


// the lookups by name, as the kernel's readers use them
void
find_by_name(const KMessage& message)
{
	KMessageField field;
	int32 fields = 0;
	while (message.GetNextField(&field) == V_OK && fields++ < 64) {
		const char* name = field.Name();
		KMessageField found;
		message.FindField(name, &found);
		const void* data;
		int32 size;
		message.FindData(name, field.TypeCode(), 0, &data, &size);
		message.FindData(name, field.TypeCode(), field.CountElements() - 1,
			&data, &size);
		message.FindData(name, field.TypeCode(), field.CountElements(),
			&data, &size);
		const char* text;
		message.FindString(name, &text);
		int32 value32;
		message.FindInt32(name, &value32);
		int64 value64;
		message.FindInt64(name, &value64);
		bool flag;
		message.FindBool(name, &flag);
	}
	const char* text;
	message.FindString("no such field", &text);
}


// the copy holds what the source holds, field by field
void
check_same(const KMessage& source, KMessage& copy)
{
	KMessageField field;
	while (source.GetNextField(&field) == V_OK) {
		KMessageField other;
		if (copy.FindField(field.Name(), field.TypeCode(), &other) != V_OK
			|| other.CountElements() != field.CountElements())
			abort();
		for (int32 i = 0; i < field.CountElements(); i++) {
			int32 size, otherSize;
			const void* data = field.ElementAt(i, &size);
			const void* otherData = other.ElementAt(i, &otherSize);
			if (size != otherSize || memcmp(data, otherData, size) != 0)
				abort();
		}
	}
}

}	// namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size > 0x7fffffff)
		return 0;
	FuzzRun run(false, false);
	{
		KMessage message;
		if (message.SetTo(data, (int32)size) == V_OK) {
			message.What();
			message.IsEmpty();
			message.Dump(print);
			find_by_name(message);

			int32 budget = kElementBudget;
			KMessage copy;
			if (copy_fields(message, copy, budget)) {
				check_same(message, copy);
				// and once more from the copy's own buffer
				KMessage again;
				if (again.SetTo(copy.Buffer(), copy.ContentSize()) != V_OK)
					abort();
				check_same(message, again);
			}

			// a writable clone takes more fields
			KMessage clone;
			// (the clone is made before anything is written)
			if (clone.SetTo(const_cast<uint8_t*>(data), (int32)size, 0,
					KMessage::kMessageInitFromBuffer
						| KMessage::kMessageCloneBuffer) == V_OK) {
				clone.AddInt32("fuzz", 1);
				clone.AddString("fuzz string", "text");
				clone.SetInt64("fuzz", 2);
			}
		}
	}
	run.Finish();
	return 0;
}
