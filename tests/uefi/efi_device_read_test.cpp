// EfiDevice::ReadAt against image files: the bytes that arrive, where the
// firmware is asked to put them (straight into the caller's buffer or into a
// bounce buffer), how a transfer is cut into firmware calls, and what the
// loader heap has to give for it.
#include <gtest/gtest.h>

#include <boot/BootVolume.h>
#include <boot/heap.h>

#include <algorithm>
#include <string.h>

#include "devices_fixture.h"

namespace {

// the most one ReadBlocks call may ask for, and the most a bounce buffer
// takes at a time
const uint64 kPieceLimit = 1024 * 1024;
const uint64 kBounceLimit = 64 * 1024;
// 770 blocks of 4096 bytes, 6160 of 512
const uint64 kImageSize = 3 * kMiB + 8192;
const uint8 kGuard = 0xA5;
const size_t kGuardSize = 8192;

typedef FakeBlockDevice::ReadCall ReadCall;


// Bytes that differ from word to word, so that a block read from the wrong
// place or copied to the wrong offset shows.
void
write_pattern(const std::string& image, uint64 offset, uint64 size)
{
	std::vector<uint8> bytes(size);
	uint32 state = 0x9E3779B9u ^ (uint32)offset;
	for (uint64 i = 0; i < size; i += 4) {
		state ^= state << 13;
		state ^= state >> 17;
		state ^= state << 5;
		memcpy(bytes.data() + i, &state, std::min<uint64>(4, size - i));
	}
	int fd = host_file_open(image.c_str(), 1);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(host_file_pwrite(fd, bytes.data(), size, offset), (int64)size);
	host_file_close(fd);
}


// A caller's buffer at a chosen distance past a 64 KiB boundary, with guard
// bytes before and after it.
class CallerBuffer {
public:
	CallerBuffer(size_t size, uint32 misalignment)
		:
		fStorage(size + 2 * kGuardSize + 2 * 65536, kGuard),
		fSize(size)
	{
		addr_t start = (addr_t)fStorage.data() + kGuardSize;
		start = (start + 65535) & ~(addr_t)65535;
		fData = (uint8*)start + misalignment;
	}

	uint8* Data() const { return fData; }

	// nothing outside the first `written` bytes changed
	bool GuardsIntact(size_t written) const
	{
		const uint8* end = fStorage.data() + fStorage.size();
		return std::all_of(fStorage.data(), (const uint8*)fData,
				[](uint8 byte) { return byte == kGuard; })
			&& std::all_of((const uint8*)fData + written, end,
				[](uint8 byte) { return byte == kGuard; });
	}

	bool Holds(const void* pointer) const
	{
		return (const uint8*)pointer >= fData
			&& (const uint8*)pointer < fData + fSize;
	}

private:
	std::vector<uint8>	fStorage;
	uint8*				fData;
	size_t				fSize;
};


class EfiDeviceReadTest : public DevicesTest {
protected:
	std::string MakeImage(const std::string& name, uint64 size)
	{
		std::string image = Path(name);
		Run("truncate -s " + std::to_string(size) + " '" + image + "'");
		write_pattern(image, 0, size);
		return image;
	}

	FakeBlockDevice& AddDevice(const std::string& image, uint32 blockSize)
	{
		fDisks.push_back(std::make_unique<FakeBlockDevice>(
			fEnvironment.Firmware(), image, SataPath(fDisks.size()),
			blockSize));
		EXPECT_TRUE(fDisks.back()->IsOpen());
		return *fDisks.back();
	}

	// Checks the firmware calls of a read of `bytes` bytes at position
	// into buffer: whole blocks in order, each once, none beyond the
	// bounds, every buffer as aligned as the medium asks. Answers the bytes
	// the firmware put straight into the caller's buffer.
	uint64 CheckCalls(FakeBlockDevice& disk, const CallerBuffer& buffer,
		int64 position, size_t bytes)
	{
		const uint32 blockSize = disk.Media().BlockSize;
		const uint32 alignment = std::max<uint32>(disk.Media().IoAlign, 1);
		const std::vector<ReadCall>& calls = disk.ReadLog();
		if (bytes == 0) {
			EXPECT_TRUE(calls.empty());
			return 0;
		}

		uint64 next = position / blockSize;
		uint64 direct = 0;
		for (const ReadCall& call : calls) {
			SCOPED_TRACE(call.lba);
			EXPECT_EQ(call.lba, next);
			EXPECT_EQ(call.size % blockSize, 0u);
			EXPECT_GT(call.size, 0u);
			EXPECT_LE(call.size, std::max<uint64>(kPieceLimit, blockSize));
			EXPECT_EQ((addr_t)call.buffer % alignment, 0u);
			next = call.lba + call.size / blockSize;

			int64 start = call.lba * blockSize;
			if (buffer.Holds(call.buffer)) {
				// whole blocks of the caller's range, at their place
				EXPECT_GE(start, position);
				EXPECT_LE(start + (int64)call.size, position + (int64)bytes);
				EXPECT_EQ(call.buffer, buffer.Data() + (start - position));
				direct += call.size;
			} else {
				EXPECT_LE(call.size, std::max<uint64>(kBounceLimit,
					blockSize));
			}
		}
		EXPECT_EQ(next, (position + bytes - 1) / blockSize + 1);
		return direct;
	}

	// The whole blocks of a read that the firmware should place straight
	// into the caller's buffer: all of them when the first lies where the
	// firmware accepts it, else none.
	static uint64 ExpectedDirect(uint32 blockSize, uint32 ioAlign,
		const uint8* data, int64 position, size_t bytes)
	{
		int64 first = (position + blockSize - 1) / blockSize * blockSize;
		int64 end = (position + (int64)bytes) / blockSize * blockSize;
		if (end <= first)
			return 0;
		uint32 alignment = std::max<uint32>(ioAlign, 1);
		if ((addr_t)(data + (first - position)) % alignment != 0)
			return 0;
		return end - first;
	}
};


TEST_F(EfiDeviceReadTest, ReadsMatchTheImage)
{
	std::string image = MakeImage("pattern.img", kImageSize);
	FakeBlockDevice* disks[2] = { &AddDevice(image, 512),
		&AddDevice(image, 4096) };
	const int64 size = kImageSize;

	const struct {
		uint32		blockSize;
		uint32		ioAlign;
		int64		position;
		size_t		length;
		uint32		misalignment;
	} kCases[] = {
		{ 512, 0, 0, 512, 0 },
		{ 512, 0, 510, 10, 0 },
		{ 512, 0, 1000, 3000, 0 },
		{ 512, 0, 0, (size_t)size, 0 },
		{ 512, 0, 4097, kMiB + 3, 5 },
		{ 512, 0, 100, 0, 0 },
		{ 512, 4, 512, 8192, 2 },
		{ 512, 4, 512, 8192, 4 },
		{ 512, 4, 3, 700000, 1 },
		{ 512, 512, 0, 2 * kMiB + 512, 0 },
		{ 512, 512, 0, 200000, 8 },
		// the head ends where the firmware's alignment begins
		{ 512, 512, 12, 100000, 12 },
		{ 512, 4096, 7 * 512, 5 * 512, 0 },
		{ 512, 0, size - 512, 512, 0 },
		{ 512, 0, size - 10, 100, 0 },
		{ 512, 16, size - 70000, 140000, 8 },
		{ 512, 0, size, 512, 0 },
		{ 512, 0, size + 4096, 512, 0 },
		{ 4096, 0, 4095, 2, 0 },
		{ 4096, 0, 100, 20000, 0 },
		{ 4096, 0, 0, (size_t)size, 1 },
		{ 4096, 4096, 0, 3 * kMiB / 2, 0 },
		{ 4096, 4096, 4096, 300000, 64 },
		{ 4096, 4096, 4000, 300000, 96 },
		{ 4096, 8, size - 3 * 4096 - 7, kMiB, 3 },
		{ 4096, 4096, size - 100, 1000, 0 },
		{ 4096, 0, size - 4096, 4096, 0 },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(::testing::Message() << "block " << testCase.blockSize
			<< ", IoAlign " << testCase.ioAlign << ", at "
			<< testCase.position << ", " << testCase.length << " bytes, +"
			<< testCase.misalignment);
		FakeBlockDevice& disk = *disks[testCase.blockSize == 512 ? 0 : 1];
		EfiDevice* device = DeviceFor(disk);
		disk.Media().IoAlign = testCase.ioAlign;
		disk.ResetCounters();
		uint32 heapBefore = heap_available();
		uint64 pagesBefore = fEnvironment.Firmware().PagesInUse();

		CallerBuffer buffer(testCase.length, testCase.misalignment);
		size_t expected = testCase.position >= size ? 0
			: std::min<size_t>(testCase.length, size - testCase.position);
		ASSERT_EQ(device->ReadAt(nullptr, testCase.position, buffer.Data(),
			testCase.length), (ssize_t)expected);

		EXPECT_TRUE(std::equal(buffer.Data(), buffer.Data() + expected,
			FileBytes(image, testCase.position, expected).begin()));
		EXPECT_TRUE(buffer.GuardsIntact(expected));
		EXPECT_EQ(CheckCalls(disk, buffer, testCase.position, expected),
			ExpectedDirect(testCase.blockSize, testCase.ioAlign,
				buffer.Data(), testCase.position, expected));
		EXPECT_EQ(heap_available(), heapBefore);
		EXPECT_EQ(fEnvironment.Firmware().PagesInUse(), pagesBefore);
	}
}


TEST_F(EfiDeviceReadTest, LargeTransfersAreCutIntoBoundedPieces)
{
	std::string image = MakeImage("pattern.img", kImageSize);
	FakeBlockDevice& disk = AddDevice(image, 512);
	EfiDevice* device = DeviceFor(disk);

	const struct {
		const char*	what;
		uint32		ioAlign;
		uint32		misalignment;
		uint64		piece;
	} kCases[] = {
		{ "straight into the buffer", 0, 0, kPieceLimit },
		{ "through the bounce buffer", 16, 8, kBounceLimit },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.what);
		disk.Media().IoAlign = testCase.ioAlign;
		disk.ResetCounters();
		CallerBuffer buffer(kImageSize, testCase.misalignment);
		ASSERT_EQ(device->ReadAt(nullptr, 0, buffer.Data(), kImageSize),
			(ssize_t)kImageSize);
		EXPECT_TRUE(std::equal(buffer.Data(), buffer.Data() + kImageSize,
			FileBytes(image, 0, kImageSize).begin()));

		// full pieces, then the rest
		const std::vector<ReadCall>& calls = disk.ReadLog();
		ASSERT_EQ(calls.size(),
			(kImageSize + testCase.piece - 1) / testCase.piece);
		for (size_t i = 0; i + 1 < calls.size(); i++)
			EXPECT_EQ(calls[i].size, testCase.piece) << i;
		EXPECT_EQ(calls.back().size, kImageSize % testCase.piece);
	}
}


TEST_F(EfiDeviceReadTest, ReadsLargerThanTheFreeHeapNeedNoHeap)
{
	// sparse but for its first, a middle and its last megabyte
	const uint64 size = 40 * kMiB;
	std::string image = Path("large.img");
	ASSERT_TRUE(Run("truncate -s " + std::to_string(size) + " '" + image
		+ "'"));
	write_pattern(image, 0, kMiB);
	write_pattern(image, 20 * kMiB - 4096, kMiB);
	write_pattern(image, size - kMiB, kMiB);
	FakeBlockDevice& disk = AddDevice(image, 512);
	EfiDevice* device = DeviceFor(disk);
	std::vector<uint8> expected = FileBytes(image, 0, size);

	// nothing more from the page allocator, so that nothing as large as the
	// transfer could be had
	FakeFirmware& firmware = fEnvironment.Firmware();
	firmware.SetPageLimit(firmware.PagesInUse());
	ASSERT_GT(size, heap_available());

	const struct {
		int64	position;
		size_t	length;
	} kCases[] = {
		{ 0, (size_t)size },
		{ 100, (size_t)size - 300 },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.position);
		CallerBuffer buffer(testCase.length, 0);
		ASSERT_EQ(device->ReadAt(nullptr, testCase.position, buffer.Data(),
			testCase.length), (ssize_t)testCase.length);
		EXPECT_TRUE(std::equal(buffer.Data(), buffer.Data()
			+ testCase.length, expected.begin() + testCase.position));
	}
}


TEST_F(EfiDeviceReadTest, FailuresOnTheWayAreErrors)
{
	std::string image = MakeImage("pattern.img", kImageSize);
	FakeBlockDevice& disk = AddDevice(image, 512);
	EfiDevice* device = DeviceFor(disk);
	const int64 position = 300;
	const size_t length = 3 * kMiB;
	const int64 lastBlock = (position + length - 1) / 512;

	const struct {
		const char*	what;
		int64		badBlock;
		uint32		ioAlign;
		uint32		misalignment;
	} kCases[] = {
		{ "in the first block", 0, 0, 0 },
		{ "in the second piece", 2048 + 100, 512, 300 },
		{ "in the last block", lastBlock, 0, 0 },
		{ "in a bounced piece", 1500, 512, 0 },
	};
	for (const auto& testCase : kCases) {
		SCOPED_TRACE(testCase.what);
		disk.Media().IoAlign = testCase.ioAlign;
		disk.SetBadBlock(testCase.badBlock);
		disk.ResetCounters();
		uint32 heapBefore = heap_available();
		uint64 pagesBefore = fEnvironment.Firmware().PagesInUse();

		CallerBuffer buffer(length, testCase.misalignment);
		EXPECT_EQ(device->ReadAt(nullptr, position, buffer.Data(), length),
			V_ERROR);
		// it gave up at the failing call
		ASSERT_FALSE(disk.ReadLog().empty());
		const ReadCall& last = disk.ReadLog().back();
		EXPECT_GE(testCase.badBlock, (int64)last.lba);
		EXPECT_LT(testCase.badBlock, (int64)(last.lba + last.size / 512));
		EXPECT_EQ(heap_available(), heapBefore);
		EXPECT_EQ(fEnvironment.Firmware().PagesInUse(), pagesBefore);
	}
	disk.SetBadBlock(-1);

	// an alignment the firmware cannot mean, and a position before the
	// medium, are refused without a firmware call
	uint8 byte;
	disk.ResetCounters();
	disk.Media().IoAlign = 3;
	EXPECT_EQ(device->ReadAt(nullptr, 0, &byte, 1), V_ERROR);
	disk.Media().IoAlign = 0;
	EXPECT_EQ(device->ReadAt(nullptr, -1, &byte, 1), V_BAD_VALUE);
	EXPECT_TRUE(disk.ReadLog().empty());

	// a bounce buffer the heap cannot give
	FakeFirmware& firmware = fEnvironment.Firmware();
	firmware.SetPageLimit(firmware.PagesInUse());
	disk.Media().IoAlign = 512;
	CallerBuffer buffer(kMiB, 8);
	EXPECT_EQ(device->ReadAt(nullptr, 0, buffer.Data(), kMiB), V_NO_MEMORY);
}

}	// namespace
