// Adopting message buffers that come from elsewhere: validation, read-only
// and cloned buffers, and damaged data.
#include <support/KMessage.h>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <stdarg.h>
#include <string.h>

#include <vector>

#include "test_environment.h"

using VPrivate::KMessage;
using VPrivate::KMessageField;

namespace {

const uint32 kType = 0x54455354;	// 'TEST'


class KMessageAdoptTest : public ::testing::Test {
protected:
	// a message with a fixed, a variable and a string field
	std::vector<uint8> SampleBytes()
	{
		KMessage message(42);
		EXPECT_EQ(message.AddInt32("int", 7), V_OK);
		EXPECT_EQ(message.AddData("var", kType, "abc", 3, false), V_OK);
		EXPECT_EQ(message.AddData("var", kType, "de", 2, false), V_OK);
		EXPECT_EQ(message.AddString("str", "text"), V_OK);
		const uint8* bytes = (const uint8*)message.Buffer();
		return std::vector<uint8>(bytes, bytes + message.ContentSize());
	}

	TestEnvironment	fEnvironment{false};
};


TEST_F(KMessageAdoptTest, ReadOnlyCopyFindsEveryField)
{
	std::vector<uint8> bytes = SampleBytes();
	KMessage message;
	ASSERT_EQ(message.SetTo(bytes.data(), -1), V_OK);
	EXPECT_EQ(message.Buffer(), bytes.data());
	EXPECT_EQ(message.What(), 42u);
	EXPECT_EQ(message.ContentSize(), (int32)bytes.size());

	int32 value;
	ASSERT_EQ(message.FindInt32("int", &value), V_OK);
	EXPECT_EQ(value, 7);
	const void* data;
	int32 size;
	ASSERT_EQ(message.FindData("var", kType, 1, &data, &size), V_OK);
	EXPECT_EQ(size, 2);
	EXPECT_EQ(boot_memcmp(data, "de", 2), 0);
	const char* text;
	ASSERT_EQ(message.FindString("str", &text), V_OK);
	EXPECT_STREQ(text, "text");

	EXPECT_EQ(message.AddInt32("more", 1), V_NOT_ALLOWED);
	EXPECT_EQ(message.SetInt32("int", 8), V_NOT_ALLOWED);
}


TEST_F(KMessageAdoptTest, ClonedAndUnalignedBuffersAreCopiedAndWritable)
{
	std::vector<uint8> bytes = SampleBytes();
	KMessage clone;
	ASSERT_EQ(clone.SetTo(bytes.data(), (int32)bytes.size(), 0,
		KMessage::kMessageInitFromBuffer | KMessage::kMessageCloneBuffer),
		V_OK);
	EXPECT_NE(clone.Buffer(), bytes.data());
	EXPECT_EQ(clone.AddInt32("more", 1), V_OK);

	// one byte off: the 4-byte alignment the layout relies on is gone
	std::vector<uint8> shifted(bytes.size() + 1);
	boot_memcpy(shifted.data() + 1, bytes.data(), bytes.size());
	KMessage unaligned;
	ASSERT_EQ(unaligned.SetTo(shifted.data() + 1, -1), V_OK);
	EXPECT_NE(unaligned.Buffer(), shifted.data() + 1);
	EXPECT_EQ(((addr_t)unaligned.Buffer()) % 4, 0u);
	int32 value;
	EXPECT_EQ(unaligned.FindInt32("int", &value), V_OK);
	EXPECT_EQ(unaligned.SetInt32("int", 9), V_OK);
}


TEST_F(KMessageAdoptTest, DamagedBuffersAreRefused)
{
	// the fields of the sample: "int" at 28 (header 24, 4 bytes), "var" at
	// 56 (header 24, elements at 80 and 88), "str" after it
	const struct {
		const char*	what;
		size_t		offset;
		int32		value;
		size_t		width;
	} kCases[] = {
		{ "wrong magic", 0, 0x12345678, 4 },
		{ "size beyond capacity", 4, 0x1000, 4 },
		{ "size below the header", 4, 27, 4 },
		{ "the any type", 28, 0x414E5954, 4 },
		{ "element size -2", 32, -2, 4 },
		{ "negative element count", 36, -1, 4 },
		{ "fixed elements past the field", 36, 1000000, 4 },
		{ "field size below a header", 40, 19, 4 },
		{ "field past the end", 40, 0x7FFFFFF0, 4 },
		{ "header past the field", 44, 40, 2 },
		{ "name without terminator", 44, 20, 2 },
		{ "empty name", 46, 0, 1 },
		{ "more elements than bytes", 64, 0x40000000, 4 },
		{ "negative element length", 80, -5, 4 },
		{ "element length past the end", 88, 0x7FFFFFFF, 4 },
	};

	for (const auto& testCase : kCases) {
		std::vector<uint8> bytes = SampleBytes();
		boot_memcpy(bytes.data() + testCase.offset, &testCase.value, testCase.width);

		KMessage message;
		EXPECT_EQ(message.SetTo(bytes.data(), (int32)bytes.size()), V_BAD_DATA)
			<< testCase.what;
		// a failed adoption leaves the message empty and usable
		EXPECT_TRUE(message.IsEmpty()) << testCase.what;
		EXPECT_EQ(message.ContentSize(), 28) << testCase.what;
		EXPECT_EQ(message.AddInt32("x", 1), V_OK) << testCase.what;
	}
}


std::string sSink;

void
discard(const char* format, ...)
{
	sSink += format;
}


// Every single-byte change of a valid message either is refused or gives a
// message whose fields and elements can all be read and dumped.
TEST_F(KMessageAdoptTest, MutatedBuffersNeverReadOutOfBounds)
{
	const std::vector<uint8> original = SampleBytes();
	const uint8 kValues[] = { 0x00, 0x01, 0x7F, 0x80, 0xFF };
	int accepted = 0;

	for (size_t offset = 0; offset < original.size(); offset++) {
		for (uint8 value : kValues) {
			// an exactly sized heap copy, so that ASan sees every overrun
			std::vector<uint8> bytes = original;
			bytes[offset] = value;
			uint8* copy = new uint8[bytes.size()];
			boot_memcpy(copy, bytes.data(), bytes.size());

			KMessage message;
			if (message.SetTo(copy, (int32)bytes.size()) == V_OK) {
				accepted++;
				KMessageField field;
				while (message.GetNextField(&field) == V_OK) {
					for (int32 i = 0; i < field.CountElements(); i++) {
						int32 size;
						const uint8* element
							= (const uint8*)field.ElementAt(i, &size);
						ASSERT_NE(element, nullptr);
						uint8 sum = 0;
						for (int32 j = 0; j < size; j++)
							sum += element[j];
						(void)sum;
					}
				}
				const char* text;
				message.FindString("str", &text);
				message.Dump(discard);
			}
			message.Unset();
			delete[] copy;
		}
	}
	// changes of padding and values are harmless
	EXPECT_GT(accepted, 0);
}


TEST_F(KMessageAdoptTest, StringsWithoutTerminatorAreNotHandedOut)
{
	KMessage message;
	ASSERT_EQ(message.AddData("s", V_STRING_TYPE, "abc", 3, false), V_OK);
	const char* text;
	EXPECT_EQ(message.FindString("s", &text), V_BAD_DATA);
}


TEST_F(KMessageAdoptTest, ConsistencyCheckPanicsOnMangledData)
{
	KMessage message;
	ASSERT_EQ(message.AddInt32("int", 1), V_OK);
	message._CheckBuffer();

	// the field size of "int"
	boot_memset((uint8*)message.Buffer() + 40, 0xFF, 4);
	EXPECT_DEATH(message._CheckBuffer(), "internal data mangled");
}

}	// namespace
