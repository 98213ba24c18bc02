// Element counts are bounded by the bytes that hold the elements: a
// fixed-size field of empty elements can neither be written nor adopted with
// elements, so no reader of a field walks a count the buffer does not hold.
#include <gtest/gtest.h>
#include <loader_libc.h>
#include <support/KMessage.h>

#include <string.h>

#include <vector>

#include "test_environment.h"

using VPrivate::KMessage;
using VPrivate::KMessageField;

namespace {

const uint32 kType = 0x54455354;	// 'TEST'
// the element count of the first field, which starts at 28
const size_t kFirstFieldCount = 28 + 8;


class KMessageBoundsTest : public ::testing::Test {
protected:
	std::vector<uint8> BytesOf(const KMessage& message)
	{
		const uint8* bytes = (const uint8*)message.Buffer();
		return std::vector<uint8>(bytes, bytes + message.ContentSize());
	}

	TestEnvironment	fEnvironment{false};
};


int sPrinted = 0;

void
count_lines(const char* format, ...)
{
	sPrinted++;
}


TEST_F(KMessageBoundsTest, AdoptedCountsMustFitTheFieldsData)
{
	// a fixed field of 0-byte elements, one of 4-byte elements after it
	KMessage original;
	ASSERT_EQ(original.AddField("empty", kType, 0), V_OK);
	int32 values[2] = { 1, 2 };
	ASSERT_EQ(original.AddArray("ints", V_INT32_TYPE, values, 4, 2), V_OK);
	const std::vector<uint8> bytes = BytesOf(original);

	const struct {
		const char*	what;
		int32		count;
		status_code	status;
	} kCases[] = {
		{ "no empty elements", 0, V_OK },
		{ "one empty element", 1, V_BAD_DATA },
		{ "2^31 - 1 empty elements", 0x7FFFFFFF, V_BAD_DATA },
		{ "2^31 empty elements", (int32)0x80000000u, V_BAD_DATA },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.what);
		std::vector<uint8> copy = bytes;
		boot_memcpy(copy.data() + kFirstFieldCount, &testCase.count, 4);

		KMessage message;
		ASSERT_EQ(message.SetTo(copy.data(), (int32)copy.size()),
			testCase.status);
		if (testCase.status != V_OK)
			continue;
		// what was accepted can be walked and dumped in a few steps
		KMessageField field;
		ASSERT_EQ(message.FindField("empty", &field), V_OK);
		EXPECT_EQ(field.CountElements(), 0);
		sPrinted = 0;
		message.Dump(count_lines);
		EXPECT_LT(sPrinted, 20);
	}
}


TEST_F(KMessageBoundsTest, EmptyFixedSizeElementsCannotBeAdded)
{
	const int32 value = 0;
	const struct {
		const char*	what;
		status_code	(*add)(KMessage& message, const void* data);
	} kCases[] = {
		{ "AddData", [](KMessage& message, const void* data) {
			return message.AddData("f", kType, data, 0, true); } },
		{ "AddArray", [](KMessage& message, const void* data) {
			return message.AddArray("f", kType, data, 0, 0x7FFFFFFF); } },
		{ "SetData", [](KMessage& message, const void* data) {
			return message.SetData("f", kType, data, 0); } },
		{ "AddElements", [](KMessage& message, const void* data) {
			KMessageField field;
			status_code status = message.AddField("f", kType, 0, &field);
			if (status != V_OK)
				return status;
			return field.AddElements(data, 0x40000000, 0); } },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.what);
		KMessage message;
		ASSERT_EQ(message.AddInt32("before", 1), V_OK);
		EXPECT_EQ(testCase.add(message, &value), V_BAD_VALUE);

		// no element was counted, and the message still adopts
		KMessageField field;
		if (message.FindField("f", &field) == V_OK) {
			EXPECT_EQ(field.CountElements(), 0);
		}
		std::vector<uint8> bytes = BytesOf(message);
		KMessage copy;
		EXPECT_EQ(copy.SetTo(bytes.data(), (int32)bytes.size()), V_OK);
	}

	// empty elements of a variable-size field each take a length word
	KMessage message;
	ASSERT_EQ(message.AddData("v", kType, &value, 0, false), V_OK);
	ASSERT_EQ(message.AddData("v", kType, &value, 0, false), V_OK);
	std::vector<uint8> bytes = BytesOf(message);
	KMessage copy;
	ASSERT_EQ(copy.SetTo(bytes.data(), (int32)bytes.size()), V_OK);
	const void* data;
	int32 size = -1;
	EXPECT_EQ(copy.FindData("v", kType, 1, &data, &size), V_OK);
	EXPECT_EQ(size, 0);
}

}	// namespace
