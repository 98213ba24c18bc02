// Building flat messages: byte layout, growth, field operations and the dump.
#include <support/KMessage.h>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "test_environment.h"

using VPrivate::KMessage;
using VPrivate::KMessageField;

namespace {

// An arbitrary type code for raw fields. It differs from the type AddInt32() stores, so it can
// also provoke a type mismatch.
const uint32 kType = 0x54455354;	// 'TEST'

// Reads 32 bits at a byte offset from the start of the buffer. The copy avoids alignment and
// aliasing trouble; the caller must keep offset + 4 within the message content.
int32
word_at(const KMessage& message, int32 offset)
{
	int32 value;
	boot_memcpy(&value, (const uint8*)message.Buffer() + offset, 4);
	return value;
}


class KMessageTest : public ::testing::Test {
protected:
	// Lives in the fixture, so it is set up before each test body and torn down only after the
	// messages local to that body are destroyed.
	TestEnvironment	fEnvironment{false};
};


TEST_F(KMessageTest, FreshMessageIsAHeaderWithUnsetDeliveryInfo)
{
	KMessage message(0x12345678);
	EXPECT_EQ(message.ContentSize(), 28);
	EXPECT_TRUE(message.IsEmpty());
	// Before the first field is added the capacity is exactly the header's 28 bytes; rounding to
	// 64 starts with growth.
	EXPECT_EQ(message.BufferCapacity(), 28);

	// Seven words make the 28 bytes: magic, content size, what code, then four words that stay -1
	// until delivery. On a little-endian machine 0x6B4D7347 is stored as 47 73 4D 6B, which reads
	// "GsMk".
	const int32 expected[7] = { 0x6B4D7347, 28, 0x12345678, -1, -1, -1, -1 };
	EXPECT_EQ(boot_memcmp(message.Buffer(), expected, sizeof(expected)), 0);
	EXPECT_EQ(boot_memcmp(message.Buffer(), "GsMk", 4), 0);
}


TEST_F(KMessageTest, FixedSizeFieldLayout)
{
	KMessage message;
	int32 value = 0x11223344;
	ASSERT_EQ(message.AddData("a", kType, &value, 4), V_OK);

	// header at 28: type, element size, count, field size, header size, name
	EXPECT_EQ(word_at(message, 28), (int32)kType);
	EXPECT_EQ(word_at(message, 32), 4);
	EXPECT_EQ(word_at(message, 36), 1);
	// The field size covers header and data: 24 + 4 = 28. The content thus ends at 28 + 28 = 56.
	EXPECT_EQ(word_at(message, 40), 28);
	// The header size has only 16 bits, at 28 + 16 = 44, and the name follows directly at 46, so
	// word_at() would mix the two.
	int16 headerSize;
	boot_memcpy(&headerSize, (const uint8*)message.Buffer() + 44, 2);
	EXPECT_EQ(headerSize, 24);
	EXPECT_STREQ((const char*)message.Buffer() + 46, "a");
	EXPECT_EQ(word_at(message, 52), value);
	EXPECT_EQ(message.ContentSize(), 56);
	EXPECT_EQ(message.BufferCapacity() % 64, 0);

	ASSERT_EQ(message.AddData("b", kType, &value, 4), V_OK);
	KMessageField field;
	ASSERT_EQ(message.FindField("b", &field), V_OK);
	// The second field starts where the first one ended, since 56 is already a multiple of four.
	EXPECT_EQ(field.HeaderOffset(), 56);
}


// The name starts 18 bytes into the field. Its length without the terminator is rounded up to four
// and added to 20, so the terminator still fits: "abcd" gives 20 + 4 = 24 and ends with its null
// at byte 22, while "abcde" gives 20 + 8 = 28.
TEST_F(KMessageTest, HeaderSizeIsTwentyPlusNameRoundedToFour)
{
	const struct {
		const char*	name;
		int16		headerSize;
	} kCases[] = {
		{ "abc", 24 }, { "abcd", 24 }, { "abcde", 28 }, { "abcdefgh", 28 },
		{ "abcdefghi", 32 },
	};
	for (const auto& testCase : kCases) {
		KMessage message;
		KMessageField field;
		// No element is added, so the content grows by the field header alone.
		ASSERT_EQ(message.AddField(testCase.name, kType, 4, &field), V_OK);
		int16 headerSize;
		boot_memcpy(&headerSize, (const uint8*)message.Buffer() + 44, 2);
		EXPECT_EQ(headerSize, testCase.headerSize) << testCase.name;
		EXPECT_EQ(message.ContentSize(), 28 + testCase.headerSize)
			<< testCase.name;
	}
}


TEST_F(KMessageTest, VariableSizeElementsCarryTheirLengths)
{
	KMessage message;
	// The final false asks for variable-size elements; the field then stores -1 as its element
	// size.
	ASSERT_EQ(message.AddData("v", kType, "abc", 3, false), V_OK);
	ASSERT_EQ(message.AddData("v", kType, "defgh", 5, false), V_OK);

	const uint8* field = (const uint8*)message.Buffer() + 28;
	int32 elementSize, count, fieldSize;
	boot_memcpy(&elementSize, field + 4, 4);
	boot_memcpy(&count, field + 8, 4);
	boot_memcpy(&fieldSize, field + 12, 4);
	EXPECT_EQ(elementSize, -1);
	EXPECT_EQ(count, 2);

	// [len 3][abc][pad][len 5][defgh], data from 24
	const uint8* data = field + 24;
	int32 length;
	boot_memcpy(&length, data, 4);
	EXPECT_EQ(length, 3);
	EXPECT_EQ(boot_memcmp(data + 4, "abc", 3), 0);
	// The first element takes 4 + 3 = 7 bytes, so one byte of padding puts the next length at 8.
	boot_memcpy(&length, data + 8, 4);
	EXPECT_EQ(length, 5);
	EXPECT_EQ(boot_memcmp(data + 12, "defgh", 5), 0);
	// The last element is not padded: 24 + 17 = 41 for the field and 69 for the message. Padding
	// is added only when another element follows.
	EXPECT_EQ(fieldSize, 24 + 12 + 5);
	EXPECT_EQ(message.ContentSize(), 28 + fieldSize);

	const void* element;
	int32 size;
	ASSERT_EQ(message.FindData("v", kType, 1, &element, &size), V_OK);
	EXPECT_EQ(size, 5);
	EXPECT_EQ(boot_memcmp(element, "defgh", 5), 0);
}


TEST_F(KMessageTest, OnlyTheLastFieldGrowsButSetDataReplacesInPlace)
{
	KMessage message;
	ASSERT_EQ(message.AddInt32("first", 1), V_OK);
	ASSERT_EQ(message.AddInt32("second", 2), V_OK);
	int32 size = message.ContentSize();

	// "second" lies directly behind "first", so there is no room to append an element without
	// moving it.
	EXPECT_EQ(message.AddInt32("first", 3), V_BAD_VALUE);
	// Overwriting an element of equal size moves nothing, hence the unchanged content size.
	EXPECT_EQ(message.SetInt32("first", 4), V_OK);
	EXPECT_EQ(message.ContentSize(), size);

	int32 value;
	ASSERT_EQ(message.FindInt32("first", &value), V_OK);
	EXPECT_EQ(value, 4);

	// a replacement must keep the element size and the type
	EXPECT_EQ(message.SetInt64("first", 5), V_BAD_VALUE);
	// The size of four bytes matches here, so the type alone causes the refusal.
	EXPECT_EQ(message.SetData("first", kType, &value, 4), V_BAD_VALUE);
}


TEST_F(KMessageTest, NamesAndTypesOfExistingFields)
{
	KMessage message;
	ASSERT_EQ(message.AddInt32("name", 1), V_OK);
	// Creating a field under a taken name and adding data of another type to it fail with
	// different codes. Adding data of the same type appends, which makes index 1 valid below.
	EXPECT_EQ(message.AddField("name", V_STRING_TYPE), V_NAME_IN_USE);
	EXPECT_EQ(message.AddData("name", V_STRING_TYPE, "x", 2), V_BAD_TYPE);
	EXPECT_EQ(message.AddInt32("name", 2), V_OK);

	const void* data;
	int32 size;
	EXPECT_EQ(message.FindData("name", V_INT32_TYPE, 1, &data, &size), V_OK);
	EXPECT_EQ(message.FindData("name", V_INT32_TYPE, 2, &data, &size),
		V_BAD_INDEX);
	// A lookup with the wrong type reports a missing name, not a bad type.
	EXPECT_EQ(message.FindData("name", V_STRING_TYPE, 0, &data, &size),
		V_NAME_NOT_FOUND);
	EXPECT_EQ(message.FindData("other", V_ANY_TYPE, 0, &data, &size),
		V_NAME_NOT_FOUND);

	// the any-type code matches but is never stored
	EXPECT_EQ(message.FindData("name", V_ANY_TYPE, 0, &data, &size), V_OK);
	EXPECT_EQ(message.AddData("any", V_ANY_TYPE, "x", 1), V_BAD_VALUE);
	EXPECT_EQ(message.AddData(nullptr, kType, "x", 1), V_BAD_VALUE);
	EXPECT_EQ(message.AddData("", kType, "x", 1), V_BAD_VALUE);
}


TEST_F(KMessageTest, FixedElementSizeMustMatch)
{
	KMessage message;
	const int32 values[3] = { 1, 2, 3 };
	ASSERT_EQ(message.AddArray("array", kType, values, 4, 3), V_OK);
	EXPECT_EQ(message.AddData("array", kType, values, 2), V_BAD_VALUE);
	// Adding zero elements succeeds and changes nothing; the count below is still 3.
	EXPECT_EQ(message.AddArray("array", kType, values, 4, 0), V_OK);

	KMessageField field;
	ASSERT_EQ(message.FindField("array", kType, &field), V_OK);
	EXPECT_EQ(field.CountElements(), 3);
	EXPECT_TRUE(field.HasFixedElementSize());
	// No size is passed, so the field's fixed size of four applies.
	ASSERT_EQ(field.AddElement(&values[0]), V_OK);
	EXPECT_EQ(field.CountElements(), 4);
	int32 size;
	EXPECT_EQ(*(const int32*)field.ElementAt(3, &size), 1);
	EXPECT_EQ(size, 4);
	EXPECT_EQ(field.ElementAt(4, &size), nullptr);
	EXPECT_EQ(field.ElementAt(-1, &size), nullptr);
}


// The handle is taken once, before any growth, and must keep working while the message outgrows
// its buffer many times.
TEST_F(KMessageTest, GrowthKeepsHandlesAndRoundsCapacityTo64)
{
	KMessage message;
	KMessageField field;
	ASSERT_EQ(message.AddField("list", kType, -1, &field), V_OK);
	char element[100];
	// Sizes run from 1 to 100 twice and letters cycle through the alphabet. The last element, i =
	// 199, therefore has 100 bytes of 'r', as 199 % 26 = 17.
	for (int32 i = 0; i < 200; i++) {
		boot_memset(element, 'a' + i % 26, sizeof(element));
		ASSERT_EQ(field.AddElement(element, 1 + i % 100), V_OK);
		EXPECT_EQ(message.BufferCapacity() % 64, 0);
		EXPECT_GE(message.BufferCapacity(), message.ContentSize());
	}
	EXPECT_EQ(field.CountElements(), 200);
	int32 size;
	const char* last = (const char*)field.ElementAt(199, &size);
	ASSERT_NE(last, nullptr);
	EXPECT_EQ(size, 100);
	EXPECT_EQ(last[0], 'a' + 199 % 26);
}


TEST_F(KMessageTest, ExternalBufferIsNeverGrown)
{
	alignas(4) uint8 buffer[96];
	KMessage message;
	ASSERT_EQ(message.SetTo(buffer, sizeof(buffer), 7), V_OK);
	EXPECT_EQ(message.Buffer(), buffer);
	EXPECT_EQ(message.What(), 7u);

	// This field takes 24 + 4 bytes, leaving 96 - 56 = 40 bytes free.
	ASSERT_EQ(message.AddInt32("fits", 1), V_OK);
	EXPECT_EQ(message.ContentSize(), 56);

	// the header of "big" fits, its data does not: nothing of it stays
	uint8 big[64] = {};
	EXPECT_EQ(message.AddData("big", kType, big, sizeof(big)),
		V_BUFFER_OVERFLOW);
	EXPECT_EQ(message.Buffer(), buffer);
	EXPECT_EQ(message.ContentSize(), 56);
	KMessageField field;
	EXPECT_EQ(message.FindField("big", &field), V_NAME_NOT_FOUND);
	// Shows that the failed add was rolled back: 56 + 28 = 84 fits into 96, but with the 24-byte
	// header of "big" left behind it would be 108.
	ASSERT_EQ(message.AddInt32("next", 2), V_OK);
	int32 value;
	EXPECT_EQ(message.FindInt32("next", &value), V_OK);
	EXPECT_EQ(value, 2);
}


TEST_F(KMessageTest, SetToRejectsBadArguments)
{
	alignas(4) uint8 buffer[64];
	KMessage message;
	EXPECT_EQ(message.SetTo((void*)nullptr, 64, 0), V_BAD_VALUE);
	// One byte short of the message header.
	EXPECT_EQ(message.SetTo(buffer, 27, 0), V_BAD_VALUE);
	EXPECT_EQ(message.SetTo(buffer, -1, 0), V_BAD_VALUE);
	EXPECT_EQ(message.SetTo(buffer, 64, 0, KMessage::kMessageReadOnly),
		V_BAD_VALUE);
	EXPECT_EQ(message.SetTo(buffer, 64, 0, KMessage::kMessageCloneBuffer),
		V_BAD_VALUE);
	// The refused calls leave the message as it was, empty and with its own header.
	EXPECT_EQ(message.ContentSize(), 28);
}


TEST_F(KMessageTest, IterationVisitsFieldsInOrder)
{
	KMessage message;
	ASSERT_EQ(message.AddBool("b", true), V_OK);
	ASSERT_EQ(message.AddString("s", "text"), V_OK);
	ASSERT_EQ(message.AddInt64("i", -5), V_OK);

	std::vector<std::string> names;
	// An unset field starts the iteration; each call then uses the field as its cursor and moves
	// it on.
	KMessageField field;
	while (message.GetNextField(&field) == V_OK)
		names.push_back(field.Name());
	EXPECT_EQ(names, (std::vector<std::string>{ "b", "s", "i" }));
	EXPECT_EQ(message.GetNextField(&field), V_NAME_NOT_FOUND);

	KMessage other;
	ASSERT_EQ(other.AddBool("b", true), V_OK);
	// The cursor still belongs to the first message, so another message refuses it even though it
	// has a field named "b" too.
	EXPECT_EQ(other.GetNextField(&field), V_BAD_VALUE);
	EXPECT_EQ(message.GetNextField(nullptr), V_BAD_VALUE);

	KMessage empty;
	KMessageField unset;
	EXPECT_EQ(empty.GetNextField(&unset), V_NAME_NOT_FOUND);
}


// Collects the dump output, because the callback has no context argument. A test must clear it
// before dumping.
std::string sDump;

// Appends each formatted piece to sDump. A single piece is cut at 511 characters, so the expected
// pieces must stay below that.
void
capture(const char* format, ...)
{
	char buffer[512];
	va_list args;
	va_start(args, format);
	boot_vsnprintf(buffer, sizeof(buffer), format, args);
	va_end(args);
	sDump += buffer;
}


TEST_F(KMessageTest, DumpShowsEveryFieldByType)
{
	KMessage message;
	ASSERT_EQ(message.AddString("name", "boot"), V_OK);
	ASSERT_EQ(message.AddBool("packaged", true), V_OK);
	// Negative values are widened to 64 bits with their sign before the hexadecimal output, hence
	// sixteen f digits even for one byte.
	ASSERT_EQ(message.AddInt8("byte", -1), V_OK);
	ASSERT_EQ(message.AddInt16("short", 300), V_OK);
	ASSERT_EQ(message.AddInt32("a name longer than seventeen", -2), V_OK);
	ASSERT_EQ(message.AddInt64("partition offset", 1048576), V_OK);
	// A second element under the same name switches the dump from a single line to an indexed
	// list.
	ASSERT_EQ(message.AddInt64("partition offset", 2), V_OK);
	ASSERT_EQ(message.AddData("raw", V_RAW_TYPE, "xyz", 3), V_OK);

	sDump.clear();
	message.Dump(capture);

	char header[128];
	// Address and capacity vary between runs, so the header line is built from the message itself.
	boot_snprintf(header, sizeof(header),
		"KMessage: buffer: %p (size/capacity: %ld/%ld), flags: %#x\n",
		message.Buffer(), (long)message.ContentSize(),
		(long)message.BufferCapacity(), (unsigned)message.Flags());
	KMessageField raw;
	// The dump prints the address of raw data, not its bytes. Nothing may be added between the
	// dump and this lookup, since growth could move the buffer.
	ASSERT_EQ(message.FindField("raw", &raw), V_OK);
	char rawLine[128];
	boot_snprintf(rawLine, sizeof(rawLine), "data at %p, 3 bytes\n",
		raw.ElementAt(0));

	// Names are padded to 17 characters plus a space; a longer name is printed whole and pushes
	// its type to the right.
	std::string expected = std::string(header)
		+ "  field: \"name\"              (CSTR): \"boot\"\n"
		+ "  field: \"packaged\"          (BOOL): true\n"
		+ "  field: \"byte\"              (BYTE): -1 (0xffffffffffffffff)\n"
		+ "  field: \"short\"             (SHRT): 300 (0x12c)\n"
		+ "  field: \"a name longer than seventeen\" (LONG): -2 "
			"(0xfffffffffffffffe)\n"
		+ "  field: \"partition offset\"  (LLNG): \n"
		+ "    [ 0] 1048576 (0x100000)\n"
		+ "    [ 1] 2 (0x2)\n"
		+ "  field: \"raw\"               (RAWT): " + rawLine;
	EXPECT_EQ(sDump, expected);
}


TEST_F(KMessageTest, UnsetEmptiesAndFreesTheBuffer)
{
	// A nonzero what code, so that its reset by Unset() is visible.
	KMessage message(3);
	ASSERT_EQ(message.AddString("s", "value"), V_OK);
	message.Unset();
	EXPECT_TRUE(message.IsEmpty());
	EXPECT_EQ(message.ContentSize(), 28);
	EXPECT_EQ(message.What(), 0u);
	EXPECT_EQ(message.BufferCapacity(), 28);
	const char* value;
	EXPECT_EQ(message.FindString("s", &value), V_NAME_NOT_FOUND);
	// An unset message must be usable again, growing a new buffer from the bare header.
	ASSERT_EQ(message.AddString("s", "again"), V_OK);
	ASSERT_EQ(message.FindString("s", &value), V_OK);
	EXPECT_STREQ(value, "again");
}

}	// namespace
