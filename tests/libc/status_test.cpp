// Status codes as text.
#include <support/status.h>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Checks the texts and numbers of status codes against a table written out by hand. The first two
// tests build codes from kRanges as base plus offset: one goes from the table to the lookup, the
// other scans the code space and goes back, so neither a lost message nor an extra one passes.
// Later tests cover the named constants, the fallback texts for codes without a message, the
// copying variant and the one buffer that fallback texts share. A new code with a message needs a
// row here and a higher count in the second test.
struct Row {
	// Decimal distance from the base of the range. "Bad address" has 769, which is 0x301, so its
	// code is 0x80001000 + 0x301 = 0x80001301.
	int			offset;
	// Compared by content, so letter case and punctuation count too.
	const char*	message;
};

// Offsets may have gaps and need not start at 0: the translation rows start at 1, and the device
// rows skip 19, 22 and 23. A gap is as binding as a row, since the scan below fails on a message
// for a code that isn't listed.
struct Range {
	// Negative as a signed code because the top bit is set, so adding an offset moves it toward
	// zero and can't overflow.
	status_code			base;
	std::vector<Row>	rows;
};

// Every message by range and offset, as the loader's users read them.
const Range kRanges[] = {
	{ V_GENERAL_ERROR_BASE, {
		{ 0, "Out of memory" },
		{ 1, "I/O error" },
		{ 2, "Permission denied" },
		{ 3, "Index not in range for the data set" },
		{ 4, "Bad argument type passed to function" },
		{ 5, "Invalid Argument" },
		{ 6, "Mismatched values passed to function" },
		{ 7, "Name not found" },
		{ 8, "Name in use" },
		{ 9, "Operation timed out" },
		{ 10, "Interrupted system call" },
		{ 11, "Operation would block" },
		{ 12, "Operation canceled" },
		{ 13, "Initialization failed" },
		{ 14, "Device/File/Resource busy" },
		{ 15, "Operation not allowed" },
		{ 16, "Bad data" },
		{ 17, "No, really, don't do that" },
	}},
	{ V_OS_ERROR_BASE, {
		{ 0, "Bad semaphore ID" },
		{ 1, "No more semaphores" },
		{ 256, "Bad thread ID" },
		{ 257, "No more threads" },
		{ 258, "Thread is inappropriate state" },
		{ 259, "Operation on invalid team" },
		{ 260, "No more teams" },
		{ 512, "Bad port ID" },
		{ 513, "No more ports available" },
		{ 768, "Bad image ID" },
		{ 769, "Bad address" },
		{ 770, "Not an executable" },
		{ 771, "Missing library" },
		{ 772, "Symbol not found" },
		{ 773, "Unknown executable format" },
		{ 774, "Unsupported legacy executable" },
		{ 1024, "Debugger already installed for this team" },
	}},
	{ V_APP_ERROR_BASE, {
		{ 0, "Invalid or unwanted reply" },
		{ 1, "Duplicate reply" },
		{ 2, "Can't send message to self" },
		{ 3, "Bad handler" },
		{ 4, "Already running" },
		{ 5, "Launch failed" },
		{ 6, "Ambiguous app launch" },
		{ 7, "Unknown MIME type" },
		{ 8, "Bad script syntax" },
		{ 9, "Could not resolve a link" },
		{ 10, "File is mistakenly marked as executable" },
		{ 11, "Application could not be found" },
		{ 12, "Application is in the trash" },
		{ 13, "There is no preferred application for this type of file" },
		{ 14, "This file has a preferred app, but it could not be found" },
		{ 15, "Bad sniffer rule" },
		{ 16, "Data is not a message" },
		{ 17, "System shutdown cancelled" },
		{ 18, "System shutting down" },
	}},
	{ V_MEDIA_ERROR_BASE, {
		{ 0, "Stream not found" },
		{ 1, "Server not found" },
		{ 2, "Resource not found" },
		{ 3, "Resource unavailable" },
		{ 4, "Bad subscriber" },
		{ 5, "Subscriber not entered" },
		{ 6, "Buffer not available" },
		{ 7, "Last buffer" },
		{ 100, "System failure" },
		{ 101, "Bad media node" },
		{ 102, "Media node busy" },
		{ 103, "Bad media format" },
		{ 104, "Bad buffer" },
		{ 105, "Too many nodes" },
		{ 106, "Too many buffers" },
		{ 107, "Media node already exists" },
		{ 108, "Buffer already exists" },
		{ 109, "Cannot seek" },
		{ 110, "Cannot change run mode" },
		{ 111, "Application already registered" },
		{ 112, "Application not registered" },
		{ 113, "Cannot reclaim buffers" },
		{ 114, "Buffers not reclaimed" },
		{ 115, "Time source stopped" },
		{ 116, "Time source busy" },
		{ 117, "Bad source" },
		{ 118, "Bad destination" },
		{ 119, "Already connected" },
		{ 120, "Not connected" },
		{ 121, "Bad clipping format" },
		{ 122, "Media addon failed" },
		{ 123, "Media addon disabled" },
		{ 124, "Change in progress" },
		{ 125, "Stale change count" },
		{ 126, "Media addon restricted" },
		{ 127, "No handler" },
		{ 128, "Duplicate format" },
		{ 129, "Realtime disabled" },
		{ 130, "Realtime unavailable" },
	}},
	{ V_TRANSLATION_ERROR_BASE, {
		{ 1, "No translator found" },
		{ 2, "Illegal data" },
	}},
	{ V_STORAGE_ERROR_BASE, {
		{ 0, "Bad file descriptor" },
		{ 1, "No such file or directory" },
		{ 2, "File or Directory already exists" },
		{ 3, "No such file or directory" },
		{ 4, "File name too long" },
		{ 5, "Not a directory" },
		{ 6, "Directory not empty" },
		{ 7, "No space left on device" },
		{ 8, "Read-only file system" },
		{ 9, "Is a directory" },
		{ 10, "Too many open files" },
		{ 11, "Cross-device link" },
		{ 12, "Too many symbolic links" },
		{ 13, "Broken pipe" },
		{ 14, "Operation not supported" },
		{ 15, "Partition too small to contain filesystem" },
		{ 16, "Data read partially" },
		{ 17, "Data written partially" },
	}},
	{ V_POSIX_ERROR_BASE, {
		{ 0, "Out of memory" },
		{ 1, "Argument too big" },
		{ 2, "No child process" },
		{ 3, "Resource deadlock" },
		{ 4, "File too large" },
		{ 5, "Too many links" },
		{ 6, "File table overflow" },
		{ 7, "No such device" },
		{ 8, "No record locks available" },
		{ 9, "Function not implemented" },
		{ 10, "Not a tty" },
		{ 11, "Device not accessible" },
		{ 12, "Seek not allowed on file descriptor" },
		{ 13, "No such process" },
		{ 14, "File Position Error" },
		{ 15, "Signal Error" },
		{ 16, "Numerical argument out of range" },
		{ 17, "Range Error" },
		{ 18, "Protocol wrong type for socket" },
		{ 19, "Protocol not supported" },
		{ 20, "Protocol family not supported" },
		{ 21, "Address family not supported by protocol family" },
		{ 22, "Address already in use" },
		{ 23, "Can't assign requested address" },
		{ 24, "Network is down" },
		{ 25, "Network is unreachable" },
		{ 26, "Network dropped connection on reset" },
		{ 27, "Software caused connection abort" },
		{ 28, "Connection reset by peer" },
		{ 29, "Socket is already connected" },
		{ 30, "Socket is not connected" },
		{ 31, "Can't send after socket shutdown" },
		{ 32, "Connection refused" },
		{ 33, "No route to host" },
		{ 34, "Protocol option not available" },
		{ 35, "No buffer space available" },
		{ 36, "Operation now in progress" },
		{ 37, "Operation already in progress" },
		{ 38, "Illegal byte sequence" },
		{ 39, "No message of desired type" },
		{ 40, "Stale file handle" },
		{ 41, "Value too large for defined type" },
		{ 42, "Message too long" },
		{ 43, "Operation not supported" },
		{ 44, "Socket operation on non-socket" },
		{ 45, "Host is down" },
		{ 46, "Bad message" },
		{ 47, "Operation canceled" },
		{ 48, "Destination address required" },
		{ 49, "Reserved" },
		{ 50, "Identifier removed" },
		{ 51, "Reserved" },
		{ 52, "No message available" },
		{ 53, "Reserved" },
		{ 54, "No STREAM resources" },
		{ 55, "Not a STREAM" },
		{ 56, "Not supported" },
		{ 57, "Protocol error" },
		{ 58, "STREAM ioctl() timeout" },
		{ 59, "Text file busy" },
		{ 60, "No such attribute" },
	}},
	{ V_MAIL_ERROR_BASE, {
		{ 0, "No mail daemon" },
		{ 1, "Unknown mail user" },
		{ 2, "Wrong password (mail)" },
		{ 3, "Mail unknown host" },
		{ 4, "Mail access error" },
		{ 5, "Unknown mail field" },
		{ 6, "No mail recipient" },
		{ 7, "Invalid mail" },
	}},
	{ V_PRINT_ERROR_BASE, {
		{ 0, "No print server" },
	}},
	{ V_DEVICE_ERROR_BASE, {
		{ 0, "Invalid device ioctl" },
		{ 1, "No device memory" },
		{ 2, "Bad drive number" },
		{ 3, "No media present" },
		{ 4, "Device unreadable" },
		{ 5, "Device format error" },
		{ 6, "Device timeout" },
		{ 7, "Device recalibrate error" },
		{ 8, "Device seek error" },
		{ 9, "Device ID error" },
		{ 10, "Device read error" },
		{ 11, "Device write error" },
		{ 12, "Device not ready" },
		{ 13, "Device media changed" },
		{ 14, "Device media change requested" },
		{ 15, "Resource conflict" },
		{ 16, "Configuration error" },
		{ 17, "Disabled by user" },
		{ 18, "Drive door open" },
		{ 20, "Device check-sum error" },
		{ 21, "Device stalled" },
		{ 24, "Device data overrun" },
		{ 25, "Device data underrun" },
		{ 26, "Device FIFO overrun" },
		{ 27, "Device FIFO underrun" },
		{ 28, "Device pending" },
		{ 29, "Multiple device errors" },
		{ 30, "Device too late" },
	}},
};

// Goes from the table to the lookup. For a known code boot_strerror() has to return the very
// pointer that error_description() returns, not a copy in the fallback buffer, where the next
// unknown code would overwrite it.
TEST(StatusTest, EveryKnownCodeHasItsMessage)
{
	for (const Range& range : kRanges) {
		for (const Row& row : range.rows) {
			status_code code = range.base + row.offset;
			const char* message = error_description(code);
			// Ends the test at the first code without a message. Hex output shows the range at a
			// glance.
			ASSERT_NE(nullptr, message) << std::hex << code;
			EXPECT_STREQ(row.message, message) << std::hex << code;
			// Compares the two addresses, unlike EXPECT_STREQ, which compares the characters.
			EXPECT_EQ(message, boot_strerror(code)) << std::hex << code;
		}
	}
	// These two codes lie outside the ranges and have no row in the table.
	EXPECT_STREQ("No error", error_description(V_OK));
	EXPECT_STREQ("General system error", error_description(V_ERROR));
}

// Goes from the lookup back to the table: collects the codes in the scanned intervals that have a
// message and compares them with the expected set. The table has 211 rows; V_OK and V_ERROR make
// it 213.
TEST(StatusTest, ExactlyThe213TableCodesAreKnown)
{
	std::set<int> expected = { V_OK, V_ERROR };
	for (const Range& range : kRanges) {
		for (const Row& row : range.rows)
			expected.insert(range.base + row.offset);
	}
	// A set drops duplicates, so two rows that give the same code would leave fewer than 213
	// entries. Checking this first also avoids the long scan when the table itself is wrong.
	ASSERT_EQ(213u, expected.size());

	// the whole space of range codes, and the edges around 0
	std::set<int> known;
	// The counter and the sum in the limit are 64 bits wide, so neither can wrap although the scan
	// starts at the lowest 32-bit value. It goes 0x1000 codes past V_ERRORS_END to catch messages
	// behind the last range.
	for (int64_t code = INT32_MIN; code < (int64_t)V_ERRORS_END + 0x1000;
			code++) {
		if (error_description(code) != nullptr)
			known.insert(code);
	}
	// Finds V_ERROR at -1 and V_OK at 0. The 65536 codes on either side of 0 are looked at as
	// well, so a message for a small positive number would show up here.
	for (int code = -0x10000; code <= 0x10000; code++) {
		if (error_description(code) != nullptr)
			known.insert(code);
	}
	// Fails in both directions: for a listed code without a message and for an unlisted code with
	// one.
	EXPECT_EQ(expected, known);
}

// The table tests work with bases and offsets, so a name that moved to another number could pass
// there. Here each listed name is tied to its number.
TEST(StatusTest, NamedCodesHaveTheirValues)
{
	const struct {
		status_code	code;
		// Unsigned so that the numbers can be written in hex. The signed code is cast to match,
		// which turns V_ERROR, -1, into 0xFFFFFFFF.
		uint32_t	value;
	} kCodes[] = {
		{ V_NO_MEMORY, 0x80000000 }, { V_IO_ERROR, 0x80000001 },
		{ V_PERMISSION_DENIED, 0x80000002 }, { V_BAD_INDEX, 0x80000003 },
		{ V_BAD_TYPE, 0x80000004 }, { V_BAD_VALUE, 0x80000005 },
		{ V_MISMATCHED_VALUES, 0x80000006 }, { V_NAME_NOT_FOUND, 0x80000007 },
		{ V_NAME_IN_USE, 0x80000008 }, { V_TIMED_OUT, 0x80000009 },
		{ V_INTERRUPTED, 0x8000000A }, { V_WOULD_BLOCK, 0x8000000B },
		{ V_CANCELED, 0x8000000C }, { V_NO_INIT, 0x8000000D },
		{ V_BUSY, 0x8000000E }, { V_NOT_ALLOWED, 0x8000000F },
		{ V_BAD_DATA, 0x80000010 }, { V_BAD_ADDRESS, 0x80001301 },
		{ V_NOT_AN_EXECUTABLE, 0x80001302 }, { V_MISSING_SYMBOL, 0x80001304 },
		{ V_FILE_ERROR, 0x80006000 }, { V_FILE_EXISTS, 0x80006002 },
		{ V_ENTRY_NOT_FOUND, 0x80006003 }, { V_NAME_TOO_LONG, 0x80006004 },
		{ V_NOT_A_DIRECTORY, 0x80006005 },
		{ V_DIRECTORY_NOT_EMPTY, 0x80006006 }, { V_DEVICE_FULL, 0x80006007 },
		{ V_READ_ONLY_DEVICE, 0x80006008 }, { V_IS_A_DIRECTORY, 0x80006009 },
		{ V_NO_MORE_FDS, 0x8000600A }, { V_LINK_LIMIT, 0x8000600C },
		{ V_NOT_SUPPORTED, 0x8000600E }, { V_PARTITION_TOO_SMALL, 0x8000600F },
		{ V_PARTIAL_READ, 0x80006010 }, { V_PARTIAL_WRITE, 0x80006011 },
		{ V_DEVICE_NOT_FOUND, 0x80007007 },
		{ V_RESULT_NOT_REPRESENTABLE, 0x80007010 },
		{ V_RANGE_ERROR, 0x80007011 }, { V_BUFFER_OVERFLOW, 0x80007029 },
		{ V_UNSUPPORTED, 0x8000702B }, { V_ERROR, 0xFFFFFFFF }, { V_OK, 0 },
	};
	for (const auto& entry : kCodes)
		EXPECT_EQ(entry.value, (uint32_t)entry.code) << std::hex << entry.value;

	// same text, different codes
	EXPECT_NE(V_NOT_SUPPORTED, V_UNSUPPORTED);
	// Offset 14 of the storage range and offset 43 (0x2B) of the POSIX range. A text therefore
	// can't be mapped back to one code.
	EXPECT_STREQ(error_description(V_NOT_SUPPORTED),
		error_description(V_UNSUPPORTED));
	// Offsets 1 and 3 of the storage range share a text as well; of the two, only 3 has a name in
	// the list above.
	EXPECT_STREQ("No such file or directory",
		error_description((status_code)0x80006001));
	EXPECT_STREQ("No such file or directory",
		error_description((status_code)0x80006003));
	// Both are offset 0, once in the general and once in the POSIX range.
	EXPECT_STREQ("Out of memory", error_description((status_code)0x80000000));
	EXPECT_STREQ("Out of memory", error_description((status_code)0x80007000));
}

// For a code without a message, boot_strerror() picks a text by the interval the code lies in and
// adds the code as a signed decimal: 0x80000012 is -2147483648 + 18 = -2147483630. Some cases sit
// just past the last row, such as 0x80006012 after storage offset 17. Others sit in a gap, such as
// 0x80004008 between media offsets 7 and 100, or in the interface and MIDI ranges, which have no
// rows.
TEST(StatusTest, UnknownCodesGetTheFallbackTexts)
{
	const struct {
		// Becomes a signed status code in the calls below: values from 0x80000000 up turn
		// negative, and the smaller ones stay positive and get the "No Error" text.
		uint32_t	code;
		const char*	text;
	} kCases[] = {
		{ 5, "No Error (5)" },
		{ 1, "No Error (1)" },
		{ 0x7fffffff, "No Error (2147483647)" },
		{ 0xfffffffe, "Unknown Application-defined Error (-2)" },
		{ 0x80000011 + 1, "Unknown General Error (-2147483630)" },
		{ 0x80000fff, "Unknown General Error (-2147479553)" },
		{ 0x80001002, "Unknown Operating system Error (-2147479550)" },
		{ 0x80002013, "Unknown Application Error (-2147475437)" },
		{ 0x80003000, "Unknown Interface Error (-2147471360)" },
		{ 0x80004008, "Unknown Media Error (-2147467256)" },
		{ 0x80004800, "Unknown Translation Error (-2147465216)" },
		{ 0x80005000, "Unknown MIDI Error (-2147463168)" },
		{ 0x80006012, "Unknown Storage Error (-2147459054)" },
		{ 0x8000703D, "Unknown POSIX Error (-2147454915)" },
		{ 0x80008008, "Unknown Mail Error (-2147450872)" },
		{ 0x80009001, "Unknown Print Error (-2147446783)" },
		{ 0x8000A013, "Unknown Device Error (-2147442669)" },
		{ 0x8000FFFE, "Unknown Device Error (-2147418114)" },
		{ 0x8000FFFF, "Unknown Application-defined Error (-2147418113)" },
	};
	// The last two cases mark a border: 0x8000FFFE still counts as a device error, while
	// 0x8000FFFF is already application-defined, just like -2.
	for (const auto& test : kCases) {
		// Shows that the code really has no message; with one, boot_strerror() would return that
		// instead of a fallback text.
		EXPECT_EQ(nullptr, error_description(test.code));
		EXPECT_STREQ(test.text, boot_strerror(test.code)) << std::hex << test.code;
	}

	// 0 and -1 have messages of their own, so no number is added, unlike for their neighbours 1
	// and -2.
	EXPECT_STREQ("No error", boot_strerror(0));
	EXPECT_STREQ("General system error", boot_strerror(-1));
}

// boot_strerror_r() writes at most the given number of bytes, terminator included, and returns
// V_OK even when the text was cut, so the result doesn't reveal truncation. The buffer is refilled
// with '#' before each call to tell untouched bytes from written ones.
TEST(StatusTest, StrerrorRCopiesLikeStrlcpy)
{
	// Enough for the 13 characters of "Out of memory" and the terminator, with two bytes to spare.
	char buffer[16];

	boot_memset(buffer, '#', sizeof(buffer));
	EXPECT_EQ(V_OK, boot_strerror_r(V_NO_MEMORY, buffer, sizeof(buffer)));
	EXPECT_STREQ("Out of memory", buffer);

	boot_memset(buffer, '#', sizeof(buffer));
	// Eight bytes hold seven characters and the terminator, which cuts the text after "No such".
	EXPECT_EQ(V_OK, boot_strerror_r(V_ENTRY_NOT_FOUND, buffer, 8));
	EXPECT_STREQ("No such", buffer);
	// The first byte behind the given size must keep its fill.
	EXPECT_EQ('#', buffer[8]);

	boot_memset(buffer, '#', sizeof(buffer));
	// One byte leaves room for the terminator alone.
	EXPECT_EQ(V_OK, boot_strerror_r(V_BAD_VALUE, buffer, 1));
	EXPECT_EQ('\0', buffer[0]);
	EXPECT_EQ('#', buffer[1]);

	boot_memset(buffer, '#', sizeof(buffer));
	// With size 0 not even a terminator is written, and the call still succeeds.
	EXPECT_EQ(V_OK, boot_strerror_r(V_BAD_VALUE, buffer, 0));
	EXPECT_EQ('#', buffer[0]);

	// no fallback text: the buffer stays as it was
	for (int code : { 5, -2, (int)0x80003000 }) {
		boot_memset(buffer, '#', sizeof(buffer));
		// As a result, V_BAD_VALUE means that the code has no message; in the calls above it was
		// merely the code to look up. 0x80003000 does have a fallback text in boot_strerror(), but
		// this function doesn't hand it out.
		EXPECT_EQ(V_BAD_VALUE, boot_strerror_r(code, buffer, sizeof(buffer)));
		// The untouched buffer has no terminator, so both strings are built with an explicit
		// length.
		EXPECT_EQ(std::string(sizeof(buffer), '#'),
			std::string(buffer, sizeof(buffer)));
	}
}

// Two fallback texts in a row come back at the same address, the second written over the first. A
// caller has to copy or print one before asking for the next.
TEST(StatusTest, FallbackTextsShareOneBuffer)
{
	const char* first = boot_strerror(7);
	// Has to be copied before the second call, which replaces the characters first points to.
	std::string firstText = first;
	const char* second = boot_strerror(-2);
	EXPECT_EQ(first, second);
	EXPECT_EQ("No Error (7)", firstText);
	// The pointer from the first call now reads as the second text.
	EXPECT_STREQ("Unknown Application-defined Error (-2)", first);
}

}	// namespace
