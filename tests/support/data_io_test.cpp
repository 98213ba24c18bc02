/*
 * Checks what VDataIO and VPositionIO build on top of the plain transfer calls, using two fake
 * streams. ScriptedIO replays a list of results, which puts short transfers and errors at chosen
 * calls of ReadExactly and WriteExactly. ChunkedIO keeps its data in a string, caps each transfer
 * and logs the positions asked for, so a test can see how a long transfer was split. The remaining
 * tests cover the answers of the base class, the moving position and GetSize.
 */
#include <support/DataIO.h>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// Hands out the next scripted result on every call: a count (cut to what
// was asked for) or a status.
class ScriptedIO : public VDataIO {
public:
	ScriptedIO(std::vector<ssize_t> results) : fResults(results) {}

	ssize_t Read(void* buffer, size_t size) override
	{
		ssize_t result = Next(size);
		// The values run on across calls: pieces of 5, 5 and 10 fill the buffer with 0 to 19, so a
		// piece stored at the wrong offset shows. A negative status skips the loop.
		for (ssize_t i = 0; i < result; i++)
			((uint8*)buffer)[i] = (uint8)(fTransferred + i);
		if (result > 0)
			fTransferred += result;
		return result;
	}

	ssize_t Write(const void* buffer, size_t size) override
	{
		ssize_t result = Next(size);
		if (result > 0) {
			fWritten.append((const char*)buffer, result);
			fTransferred += result;
		}
		return result;
	}

	int			fCalls = 0;
	size_t		fTransferred = 0;
	std::string	fWritten;

private:
	ssize_t Next(size_t size)
	{
		fCalls++;
		// A script that has run out looks like the end of the stream.
		if (fResults.empty())
			return 0;
		ssize_t result = fResults.front();
		fResults.erase(fResults.begin());
		// The signed cast matters: compared as unsigned, a negative status would look like a huge
		// count and be cut to size.
		return result > (ssize_t)size ? (ssize_t)size : result;
	}

	std::vector<ssize_t>	fResults;
};


// random access over a string, in pieces of at most fChunk bytes
class ChunkedIO : public VPositionIO {
public:
	ChunkedIO(const std::string& data, size_t chunk)
		: fData(data), fChunk(chunk) {}

	ssize_t ReadAt(off_t position, void* buffer, size_t size) override
	{
		// Logged before the end check, so a read that finds nothing leaves a trace too.
		fPositions.push_back(position);
		if (position >= (off_t)fData.size())
			return 0;
		// position is below the data size here, so the subtraction cannot wrap.
		size_t count = std::min({ size, fChunk, fData.size() - position });
		boot_memcpy(buffer, fData.data() + position, count);
		return count;
	}

	ssize_t WriteAt(off_t position, const void* buffer, size_t size) override
	{
		fPositions.push_back(position);
		size_t count = std::min(size, fChunk);
		if (fData.size() < position + count)
			fData.resize(position + count);
		boot_memcpy(&fData[position], buffer, count);
		return count;
	}

	off_t Seek(off_t position, uint32 mode) override
	{
		// An unknown mode leaves the position as it was.
		if (mode == BOOT_SEEK_SET)
			fPosition = position;
		else if (mode == BOOT_SEEK_CUR)
			fPosition += position;
		else if (mode == BOOT_SEEK_END)
			fPosition = fData.size() + position + fEndSkew;
		return fPosition;
	}

	off_t Position() const override { return fPosition; }

	std::string			fData;
	size_t				fChunk;
	off_t				fPosition = 0;
	// Shifts what a seek from the end answers, without touching the data.
	off_t				fEndSkew = 0;
	std::vector<off_t>	fPositions;
};

}	// namespace


TEST(DataIO, ExactTransfersRepeatUntilDoneOrStuck)
{
	struct Case {
		const char*				what;
		std::vector<ssize_t>	results;
		size_t					size;
		status_code				status;
		size_t					count;
		int						calls;
	};
	const Case cases[] = {
		{ "nothing to do", { 5 }, 0, V_OK, 0, 0 },
		{ "all at once", { 20 }, 20, V_OK, 20, 1 },
		{ "in pieces", { 5, 5, 10 }, 20, V_OK, 20, 3 },
		{ "the stream runs dry", { 10, 0 }, 20, V_PARTIAL_READ, 10, 2 },
		{ "an error in between", { 7, V_IO_ERROR }, 20, V_IO_ERROR, 7, 2 },
	};

	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		ScriptedIO reader(c.results);
		uint8 buffer[32] = {};
		// A value no case expects, which proves that the count is stored even when nothing was
		// transferred.
		size_t count = 99;
		EXPECT_EQ(reader.ReadExactly(buffer, c.size, &count), c.status);
		EXPECT_EQ(count, c.count);
		EXPECT_EQ(reader.fCalls, c.calls);
		for (size_t i = 0; i < c.count; i++)
			EXPECT_EQ(buffer[i], i);

		// The same script drives the write; only the status for a short transfer differs.
		ScriptedIO writer(c.results);
		const char text[] = "abcdefghijklmnopqrstuvwxyz";
		count = 99;
		status_code expected = c.status == V_PARTIAL_READ
			? V_PARTIAL_WRITE : c.status;
		EXPECT_EQ(writer.WriteExactly(text, c.size, &count), expected);
		EXPECT_EQ(count, c.count);
		EXPECT_EQ(writer.fWritten, std::string(text, c.count));
	}

	// the count is optional
	ScriptedIO reader({ 3 });
	char buffer[8];
	// The script gives 3 bytes, then 0, so the call ends early with no count to store.
	EXPECT_EQ(reader.ReadExactly(buffer, 8), V_PARTIAL_READ);
}


TEST(DataIO, BaseOperationsAreUnsupported)
{
	VDataIO plain;
	char buffer[4];
	EXPECT_EQ(plain.Read(buffer, 4), V_UNSUPPORTED);
	EXPECT_EQ(plain.Write(buffer, 4), V_UNSUPPORTED);
	EXPECT_EQ(plain.Flush(), V_OK);
	EXPECT_EQ(plain.ReadExactly(buffer, 4), V_UNSUPPORTED);
}


TEST(PositionIO, ExactTransfersAdvanceThePosition)
{
	ChunkedIO io("0123456789abcdef", 5);
	char buffer[16] = {};
	size_t count;
	EXPECT_EQ(io.ReadAtExactly(3, buffer, 12, &count), V_OK);
	EXPECT_EQ(count, 12u);
	EXPECT_EQ(std::string(buffer, 12), "3456789abcde");
	// Twelve bytes in pieces of 5, 5 and 2.
	EXPECT_EQ(io.fPositions, (std::vector<off_t>{ 3, 8, 13 }));
	EXPECT_EQ(io.Position(), 0);		// ReadAt leaves it alone

	// Only 6 of the 16 bytes lie behind position 10; they come as 5 and 1, then a read of 0 ends
	// it.
	EXPECT_EQ(io.ReadAtExactly(10, buffer, 10, &count), V_PARTIAL_READ);
	EXPECT_EQ(count, 6u);

	io.fPositions.clear();
	// Five bytes go to 14 and one to 19, growing the data from 16 to 20 bytes.
	EXPECT_EQ(io.WriteAtExactly(14, "XYZWVU", 6, &count), V_OK);
	EXPECT_EQ(io.fData, "0123456789abcdXYZWVU");
	EXPECT_EQ(io.fPositions, (std::vector<off_t>{ 14, 19 }));
}


TEST(PositionIO, SequentialCallsMoveThePosition)
{
	ChunkedIO io("0123456789", 4);
	char buffer[8] = {};
	// A single Read does not repeat: it returns one piece and moves the position by that much.
	EXPECT_EQ(io.Read(buffer, 8), 4);
	EXPECT_EQ(io.Position(), 4);
	EXPECT_EQ(io.Read(buffer, 8), 4);
	EXPECT_EQ(io.Read(buffer, 8), 2);
	EXPECT_EQ(io.Read(buffer, 8), 0);
	EXPECT_EQ(io.Position(), 10);
	EXPECT_EQ(io.Write("ab", 2), 2);
	EXPECT_EQ(io.fData, "0123456789ab");
	EXPECT_EQ(io.Position(), 12);

	EXPECT_EQ(io.SetSize(4), V_ERROR);
}


TEST(PositionIO, SizeIsFoundBySeekingThereAndBack)
{
	ChunkedIO io("0123456789", 4);
	io.Seek(3, BOOT_SEEK_SET);
	off_t size = 0;
	EXPECT_EQ(io.GetSize(&size), V_OK);
	EXPECT_EQ(size, 10);
	EXPECT_EQ(io.Position(), 3);
	EXPECT_EQ(io.GetSize(nullptr), V_BAD_VALUE);

	// a stream whose end lies at a negative position reports that
	io.fEndSkew = -(off_t)io.fData.size() + V_IO_ERROR;
	// Ten data bytes plus the skew leave exactly V_IO_ERROR as the end position.
	EXPECT_EQ(io.GetSize(&size), V_IO_ERROR);
}
