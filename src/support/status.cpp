/*
 * Status codes as text: the message table, strerror with its fallback texts
 * for codes without a message, and strerror_r.
 */
#include <stdio.h>
#include <string.h>

#include <support/status.h>

namespace {

// Turns a status code into readable text in two stages. error_description searches the
// compile-time message table and answers null for a code that has no entry; strerror then composes
// a text from the code's range and number, while strerror_r reports a failure instead. Both tables
// depend on their order: the messages must ascend for the search, the range bases for range_name's
// backward scan. Table messages are constants that stay valid for the whole run, whereas composed
// texts share one static buffer, so each new one replaces the one before.
struct ErrorEntry {
	// Unique as well as ascending: two status names with the same value can have only one entry
	// between them, or codes_ascending fails.
	status_code	code;
	// Handed out by pointer and not copied, so it has to be a string with static lifetime, such as
	// the literals below.
	const char*	message;
};

// Sorted by code as a signed value, for the search by halving.
constexpr ErrorEntry kErrors[] = {
	// general
	{ V_NO_MEMORY, "Out of memory" },
	{ V_IO_ERROR, "I/O error" },
	{ V_PERMISSION_DENIED, "Permission denied" },
	{ V_BAD_INDEX, "Index not in range for the data set" },
	{ V_BAD_TYPE, "Bad argument type passed to function" },
	{ V_BAD_VALUE, "Invalid Argument" },
	{ V_MISMATCHED_VALUES, "Mismatched values passed to function" },
	{ V_NAME_NOT_FOUND, "Name not found" },
	{ V_NAME_IN_USE, "Name in use" },
	{ V_TIMED_OUT, "Operation timed out" },
	{ V_INTERRUPTED, "Interrupted system call" },
	{ V_WOULD_BLOCK, "Operation would block" },
	{ V_CANCELED, "Operation canceled" },
	{ V_NO_INIT, "Initialization failed" },
	{ V_BUSY, "Device/File/Resource busy" },
	{ V_NOT_ALLOWED, "Operation not allowed" },
	{ V_BAD_DATA, "Bad data" },
	{ V_GENERAL_ERROR_BASE + 17, "No, really, don't do that" },

	// operating system
	{ V_OS_ERROR_BASE + 0, "Bad semaphore ID" },
	{ V_OS_ERROR_BASE + 1, "No more semaphores" },
	{ V_OS_ERROR_BASE + 256, "Bad thread ID" },
	{ V_OS_ERROR_BASE + 257, "No more threads" },
	{ V_OS_ERROR_BASE + 258, "Thread is inappropriate state" },
	{ V_OS_ERROR_BASE + 259, "Operation on invalid team" },
	{ V_OS_ERROR_BASE + 260, "No more teams" },
	{ V_OS_ERROR_BASE + 512, "Bad port ID" },
	{ V_OS_ERROR_BASE + 513, "No more ports available" },
	{ V_OS_ERROR_BASE + 768, "Bad image ID" },
	{ V_BAD_ADDRESS, "Bad address" },
	{ V_NOT_AN_EXECUTABLE, "Not an executable" },
	{ V_OS_ERROR_BASE + 771, "Missing library" },
	{ V_MISSING_SYMBOL, "Symbol not found" },
	{ V_OS_ERROR_BASE + 773, "Unknown executable format" },
	{ V_OS_ERROR_BASE + 774, "Unsupported legacy executable" },
	{ V_OS_ERROR_BASE + 1024, "Debugger already installed for this team" },

	// application
	{ V_APP_ERROR_BASE + 0, "Invalid or unwanted reply" },
	{ V_APP_ERROR_BASE + 1, "Duplicate reply" },
	{ V_APP_ERROR_BASE + 2, "Can't send message to self" },
	{ V_APP_ERROR_BASE + 3, "Bad handler" },
	{ V_APP_ERROR_BASE + 4, "Already running" },
	{ V_APP_ERROR_BASE + 5, "Launch failed" },
	{ V_APP_ERROR_BASE + 6, "Ambiguous app launch" },
	{ V_APP_ERROR_BASE + 7, "Unknown MIME type" },
	{ V_APP_ERROR_BASE + 8, "Bad script syntax" },
	{ V_APP_ERROR_BASE + 9, "Could not resolve a link" },
	{ V_APP_ERROR_BASE + 10, "File is mistakenly marked as executable" },
	{ V_APP_ERROR_BASE + 11, "Application could not be found" },
	{ V_APP_ERROR_BASE + 12, "Application is in the trash" },
	{ V_APP_ERROR_BASE + 13, "There is no preferred application for this type of file" },
	{ V_APP_ERROR_BASE + 14, "This file has a preferred app, but it could not be found" },
	{ V_APP_ERROR_BASE + 15, "Bad sniffer rule" },
	{ V_APP_ERROR_BASE + 16, "Data is not a message" },
	{ V_APP_ERROR_BASE + 17, "System shutdown cancelled" },
	{ V_APP_ERROR_BASE + 18, "System shutting down" },

	// media
	{ V_MEDIA_ERROR_BASE + 0, "Stream not found" },
	{ V_MEDIA_ERROR_BASE + 1, "Server not found" },
	{ V_MEDIA_ERROR_BASE + 2, "Resource not found" },
	{ V_MEDIA_ERROR_BASE + 3, "Resource unavailable" },
	{ V_MEDIA_ERROR_BASE + 4, "Bad subscriber" },
	{ V_MEDIA_ERROR_BASE + 5, "Subscriber not entered" },
	{ V_MEDIA_ERROR_BASE + 6, "Buffer not available" },
	{ V_MEDIA_ERROR_BASE + 7, "Last buffer" },
	{ V_MEDIA_ERROR_BASE + 100, "System failure" },
	{ V_MEDIA_ERROR_BASE + 101, "Bad media node" },
	{ V_MEDIA_ERROR_BASE + 102, "Media node busy" },
	{ V_MEDIA_ERROR_BASE + 103, "Bad media format" },
	{ V_MEDIA_ERROR_BASE + 104, "Bad buffer" },
	{ V_MEDIA_ERROR_BASE + 105, "Too many nodes" },
	{ V_MEDIA_ERROR_BASE + 106, "Too many buffers" },
	{ V_MEDIA_ERROR_BASE + 107, "Media node already exists" },
	{ V_MEDIA_ERROR_BASE + 108, "Buffer already exists" },
	{ V_MEDIA_ERROR_BASE + 109, "Cannot seek" },
	{ V_MEDIA_ERROR_BASE + 110, "Cannot change run mode" },
	{ V_MEDIA_ERROR_BASE + 111, "Application already registered" },
	{ V_MEDIA_ERROR_BASE + 112, "Application not registered" },
	{ V_MEDIA_ERROR_BASE + 113, "Cannot reclaim buffers" },
	{ V_MEDIA_ERROR_BASE + 114, "Buffers not reclaimed" },
	{ V_MEDIA_ERROR_BASE + 115, "Time source stopped" },
	{ V_MEDIA_ERROR_BASE + 116, "Time source busy" },
	{ V_MEDIA_ERROR_BASE + 117, "Bad source" },
	{ V_MEDIA_ERROR_BASE + 118, "Bad destination" },
	{ V_MEDIA_ERROR_BASE + 119, "Already connected" },
	{ V_MEDIA_ERROR_BASE + 120, "Not connected" },
	{ V_MEDIA_ERROR_BASE + 121, "Bad clipping format" },
	{ V_MEDIA_ERROR_BASE + 122, "Media addon failed" },
	{ V_MEDIA_ERROR_BASE + 123, "Media addon disabled" },
	{ V_MEDIA_ERROR_BASE + 124, "Change in progress" },
	{ V_MEDIA_ERROR_BASE + 125, "Stale change count" },
	{ V_MEDIA_ERROR_BASE + 126, "Media addon restricted" },
	{ V_MEDIA_ERROR_BASE + 127, "No handler" },
	{ V_MEDIA_ERROR_BASE + 128, "Duplicate format" },
	{ V_MEDIA_ERROR_BASE + 129, "Realtime disabled" },
	{ V_MEDIA_ERROR_BASE + 130, "Realtime unavailable" },

	// translation
	{ V_TRANSLATION_ERROR_BASE + 1, "No translator found" },
	{ V_TRANSLATION_ERROR_BASE + 2, "Illegal data" },

	// storage
	{ V_FILE_ERROR, "Bad file descriptor" },
	{ V_STORAGE_ERROR_BASE + 1, "No such file or directory" },
	{ V_FILE_EXISTS, "File or Directory already exists" },
	{ V_ENTRY_NOT_FOUND, "No such file or directory" },
	{ V_NAME_TOO_LONG, "File name too long" },
	{ V_NOT_A_DIRECTORY, "Not a directory" },
	{ V_DIRECTORY_NOT_EMPTY, "Directory not empty" },
	{ V_DEVICE_FULL, "No space left on device" },
	{ V_READ_ONLY_DEVICE, "Read-only file system" },
	{ V_IS_A_DIRECTORY, "Is a directory" },
	{ V_NO_MORE_FDS, "Too many open files" },
	{ V_STORAGE_ERROR_BASE + 11, "Cross-device link" },
	{ V_LINK_LIMIT, "Too many symbolic links" },
	{ V_STORAGE_ERROR_BASE + 13, "Broken pipe" },
	{ V_NOT_SUPPORTED, "Operation not supported" },
	{ V_PARTITION_TOO_SMALL, "Partition too small to contain filesystem" },
	{ V_PARTIAL_READ, "Data read partially" },
	{ V_PARTIAL_WRITE, "Data written partially" },

	// POSIX
	{ V_POSIX_ERROR_BASE + 0, "Out of memory" },
	{ V_POSIX_ERROR_BASE + 1, "Argument too big" },
	{ V_POSIX_ERROR_BASE + 2, "No child process" },
	{ V_POSIX_ERROR_BASE + 3, "Resource deadlock" },
	{ V_POSIX_ERROR_BASE + 4, "File too large" },
	{ V_POSIX_ERROR_BASE + 5, "Too many links" },
	{ V_POSIX_ERROR_BASE + 6, "File table overflow" },
	{ V_DEVICE_NOT_FOUND, "No such device" },
	{ V_POSIX_ERROR_BASE + 8, "No record locks available" },
	{ V_POSIX_ERROR_BASE + 9, "Function not implemented" },
	{ V_POSIX_ERROR_BASE + 10, "Not a tty" },
	{ V_POSIX_ERROR_BASE + 11, "Device not accessible" },
	{ V_POSIX_ERROR_BASE + 12, "Seek not allowed on file descriptor" },
	{ V_POSIX_ERROR_BASE + 13, "No such process" },
	{ V_POSIX_ERROR_BASE + 14, "File Position Error" },
	{ V_POSIX_ERROR_BASE + 15, "Signal Error" },
	{ V_RESULT_NOT_REPRESENTABLE, "Numerical argument out of range" },
	{ V_RANGE_ERROR, "Range Error" },
	{ V_POSIX_ERROR_BASE + 18, "Protocol wrong type for socket" },
	{ V_POSIX_ERROR_BASE + 19, "Protocol not supported" },
	{ V_POSIX_ERROR_BASE + 20, "Protocol family not supported" },
	{ V_POSIX_ERROR_BASE + 21, "Address family not supported by protocol family" },
	{ V_POSIX_ERROR_BASE + 22, "Address already in use" },
	{ V_POSIX_ERROR_BASE + 23, "Can't assign requested address" },
	{ V_POSIX_ERROR_BASE + 24, "Network is down" },
	{ V_POSIX_ERROR_BASE + 25, "Network is unreachable" },
	{ V_POSIX_ERROR_BASE + 26, "Network dropped connection on reset" },
	{ V_POSIX_ERROR_BASE + 27, "Software caused connection abort" },
	{ V_POSIX_ERROR_BASE + 28, "Connection reset by peer" },
	{ V_POSIX_ERROR_BASE + 29, "Socket is already connected" },
	{ V_POSIX_ERROR_BASE + 30, "Socket is not connected" },
	{ V_POSIX_ERROR_BASE + 31, "Can't send after socket shutdown" },
	{ V_POSIX_ERROR_BASE + 32, "Connection refused" },
	{ V_POSIX_ERROR_BASE + 33, "No route to host" },
	{ V_POSIX_ERROR_BASE + 34, "Protocol option not available" },
	{ V_POSIX_ERROR_BASE + 35, "No buffer space available" },
	{ V_POSIX_ERROR_BASE + 36, "Operation now in progress" },
	{ V_POSIX_ERROR_BASE + 37, "Operation already in progress" },
	{ V_POSIX_ERROR_BASE + 38, "Illegal byte sequence" },
	{ V_POSIX_ERROR_BASE + 39, "No message of desired type" },
	{ V_POSIX_ERROR_BASE + 40, "Stale file handle" },
	{ V_BUFFER_OVERFLOW, "Value too large for defined type" },
	{ V_POSIX_ERROR_BASE + 42, "Message too long" },
	{ V_UNSUPPORTED, "Operation not supported" },
	{ V_POSIX_ERROR_BASE + 44, "Socket operation on non-socket" },
	{ V_POSIX_ERROR_BASE + 45, "Host is down" },
	{ V_POSIX_ERROR_BASE + 46, "Bad message" },
	{ V_POSIX_ERROR_BASE + 47, "Operation canceled" },
	{ V_POSIX_ERROR_BASE + 48, "Destination address required" },
	{ V_POSIX_ERROR_BASE + 49, "Reserved" },
	{ V_POSIX_ERROR_BASE + 50, "Identifier removed" },
	{ V_POSIX_ERROR_BASE + 51, "Reserved" },
	{ V_POSIX_ERROR_BASE + 52, "No message available" },
	{ V_POSIX_ERROR_BASE + 53, "Reserved" },
	{ V_POSIX_ERROR_BASE + 54, "No STREAM resources" },
	{ V_POSIX_ERROR_BASE + 55, "Not a STREAM" },
	{ V_POSIX_ERROR_BASE + 56, "Not supported" },
	{ V_POSIX_ERROR_BASE + 57, "Protocol error" },
	{ V_POSIX_ERROR_BASE + 58, "STREAM ioctl() timeout" },
	{ V_POSIX_ERROR_BASE + 59, "Text file busy" },
	{ V_POSIX_ERROR_BASE + 60, "No such attribute" },

	// mail
	{ V_MAIL_ERROR_BASE + 0, "No mail daemon" },
	{ V_MAIL_ERROR_BASE + 1, "Unknown mail user" },
	{ V_MAIL_ERROR_BASE + 2, "Wrong password (mail)" },
	{ V_MAIL_ERROR_BASE + 3, "Mail unknown host" },
	{ V_MAIL_ERROR_BASE + 4, "Mail access error" },
	{ V_MAIL_ERROR_BASE + 5, "Unknown mail field" },
	{ V_MAIL_ERROR_BASE + 6, "No mail recipient" },
	{ V_MAIL_ERROR_BASE + 7, "Invalid mail" },

	// print
	{ V_PRINT_ERROR_BASE + 0, "No print server" },

	// device
	{ V_DEVICE_ERROR_BASE + 0, "Invalid device ioctl" },
	{ V_DEVICE_ERROR_BASE + 1, "No device memory" },
	{ V_DEVICE_ERROR_BASE + 2, "Bad drive number" },
	{ V_DEVICE_ERROR_BASE + 3, "No media present" },
	{ V_DEVICE_ERROR_BASE + 4, "Device unreadable" },
	{ V_DEVICE_ERROR_BASE + 5, "Device format error" },
	{ V_DEVICE_ERROR_BASE + 6, "Device timeout" },
	{ V_DEVICE_ERROR_BASE + 7, "Device recalibrate error" },
	{ V_DEVICE_ERROR_BASE + 8, "Device seek error" },
	{ V_DEVICE_ERROR_BASE + 9, "Device ID error" },
	{ V_DEVICE_ERROR_BASE + 10, "Device read error" },
	{ V_DEVICE_ERROR_BASE + 11, "Device write error" },
	{ V_DEVICE_ERROR_BASE + 12, "Device not ready" },
	{ V_DEVICE_ERROR_BASE + 13, "Device media changed" },
	{ V_DEVICE_ERROR_BASE + 14, "Device media change requested" },
	{ V_DEVICE_ERROR_BASE + 15, "Resource conflict" },
	{ V_DEVICE_ERROR_BASE + 16, "Configuration error" },
	{ V_DEVICE_ERROR_BASE + 17, "Disabled by user" },
	{ V_DEVICE_ERROR_BASE + 18, "Drive door open" },
	{ V_DEVICE_ERROR_BASE + 20, "Device check-sum error" },
	{ V_DEVICE_ERROR_BASE + 21, "Device stalled" },
	{ V_DEVICE_ERROR_BASE + 24, "Device data overrun" },
	{ V_DEVICE_ERROR_BASE + 25, "Device data underrun" },
	{ V_DEVICE_ERROR_BASE + 26, "Device FIFO overrun" },
	{ V_DEVICE_ERROR_BASE + 27, "Device FIFO underrun" },
	{ V_DEVICE_ERROR_BASE + 28, "Device pending" },
	{ V_DEVICE_ERROR_BASE + 29, "Multiple device errors" },
	{ V_DEVICE_ERROR_BASE + 30, "Device too late" },

	{ V_ERROR, "General system error" },
	{ V_OK, "No error" },
};

// Derived from the array, so it follows every added or removed entry. With 213 entries the valid
// indexes are 0 to 212.
constexpr size_t kErrorCount = sizeof(kErrors) / sizeof(kErrors[0]);

// Checks the order the search relies on by comparing each entry with its predecessor. It is
// constexpr so that static_assert can run it in the compiler, which in turn requires kErrors to be
// constexpr and not merely const.
constexpr bool
codes_ascending()
{
	// Starts at 1 because entry 0 has no predecessor to compare with.
	for (size_t i = 1; i < kErrorCount; i++) {
		// With >= equal neighbours fail too: codes -5, -3, -3 are rejected at i = 2. If duplicates
		// were let through, the place where the halving happens to land would decide which of the
		// two messages is found.
		if (kErrors[i - 1].code >= kErrors[i].code)
			return false;
	}
	// Reached only when every neighbouring pair rises strictly, which makes the whole table sorted
	// and free of duplicates.
	return true;
}

// error_description drops about half of the remaining entries after each comparison, so a
// misplaced entry could be missed although it is in the table. When this fails, move the new entry
// to the place its value demands, even if another place reads better.
static_assert(codes_ascending(), "the message table must stay sorted");
// Adding or removing an entry means changing this number as well. It notices a line lost while
// editing, which the order check cannot do, since the remaining entries still ascend.
static_assert(kErrorCount == 213, "the message table knows 213 codes");

// A named range of codes, used to describe a code that has no message of its own. The interface
// and MIDI ranges are named here although kErrors has no section for them, so their codes get a
// composed text.
struct ErrorBase {
	// The lowest code of the range, itself included. No upper end is stored, so inserting an entry
	// also shortens the range before it.
	status_code	base;
	const char*	name;	// ends in a blank; only for strerror's fallback
};

// Each range reaches up to the next one's base; the last one up to -1.
const ErrorBase kErrorBases[] = {
	{ V_GENERAL_ERROR_BASE, "General " },
	{ V_OS_ERROR_BASE, "Operating system " },
	{ V_APP_ERROR_BASE, "Application " },
	{ V_INTERFACE_ERROR_BASE, "Interface " },
	{ V_MEDIA_ERROR_BASE, "Media " },
	{ V_TRANSLATION_ERROR_BASE, "Translation " },
	{ V_MIDI_ERROR_BASE, "MIDI " },
	{ V_STORAGE_ERROR_BASE, "Storage " },
	{ V_POSIX_ERROR_BASE, "POSIX " },
	{ V_MAIL_ERROR_BASE, "Mail " },
	{ V_PRINT_ERROR_BASE, "Print " },
	{ V_DEVICE_ERROR_BASE, "Device " },
	{ V_ERRORS_END, "Application-defined " },
};

// The number of ranges, 13 at present; range_name starts its scan from here.
const size_t kErrorBaseCount = sizeof(kErrorBases) / sizeof(kErrorBases[0]);

// Finds the range of a code by walking the bases from the highest to the lowest and taking the
// first one that is not above the code. This is right only while kErrorBases ascends, and
// codes_ascending looks at kErrors alone, so keep the order by hand when adding a range. The
// result is a constant string and never null, so it can go straight into a format.
const char*
range_name(int code)
{
	// The index is unsigned, so it is tested before it is decremented: the body sees 12 down to 0,
	// and the loop ends without relying on a negative index.
	for (size_t i = kErrorBaseCount; i-- > 0;) {
		// A base belongs to its own range. V_DEVICE_ERROR_BASE + 19, which has no message, lies
		// below V_ERRORS_END and so stops at the device entry, giving "Device ".
		if (code >= kErrorBases[i].base)
			return kErrorBases[i].name;
	}
	// Left for a code below all the bases; strerror's text then reads "Unknown Error (...)" with
	// no range name.
	return "";
}

// Shared by every fallback text; long enough for the longest range name and
// the most negative code.
char sUnknownErrorBuffer[64];

}	// namespace


// Looks up the message by binary search and returns a pointer into the constant table, or null
// when the code has no entry. It writes no shared state; both strerror and strerror_r build on it
// and differ in what they make of the null.
extern "C" const char*
error_description(int code)
{
	// The candidates are the entries from lower up to, but not including, upper. An entry with the
	// wanted code, if there is one, stays inside these bounds throughout.
	size_t lower = 0;
	size_t upper = kErrorCount;
	while (lower < upper) {
		// For V_OK, the last entry at index 212, the probes are 106, 160, 187, 200, 207, 210 and
		// 212. Halving the distance instead of the sum keeps the intermediate value within the
		// table's size.
		size_t middle = lower + (upper - lower) / 2;
		if (kErrors[middle].code == code)
			return kErrors[middle].message;
		// The probed entry is ruled out on either side: lower moves past it, while upper may stop
		// on it because upper is exclusive. The interval therefore shrinks each time and the loop
		// must end.
		if (kErrors[middle].code < code)
			lower = middle + 1;
		else
			upper = middle;
	}
	return NULL;
}


// Always yields a text: the table's message if there is one, otherwise a composed one. Callers
// must not modify or free the result, and must copy a composed text if they need it beyond the
// next call with an unlisted code.
extern "C" char*
strerror(int code)
{
	// The cast below only satisfies the standard signature, which returns char*; the message is
	// still a constant.
	const char* message = error_description(code);
	if (message != NULL)
		return (char*)message;

	// V_OK has its own entry, so this branch serves the other non-negative values: 5 becomes "No
	// Error (5)".
	if (code >= 0) {
		snprintf(sUnknownErrorBuffer, sizeof(sUnknownErrorBuffer),
			"No Error (%d)", code);
	} else {
		// The range name brings its own trailing blank, so no blank stands between %s and Error.
		// The longest name with an 11-character number makes "Unknown Application-defined Error
		// (-2147483648)", 47 characters and the terminator, which fits into the 64 bytes.
		snprintf(sUnknownErrorBuffer, sizeof(sUnknownErrorBuffer),
			"Unknown %sError (%d)", range_name(code), code);
	}
	return sUnknownErrorBuffer;
}


// Copies the message into the caller's buffer and returns a status. Unlike strerror it composes
// nothing and never touches the shared buffer.
extern "C" int
strerror_r(int code, char* buffer, size_t size)
{
	const char* message = error_description(code);
	// An unlisted code leaves the caller's buffer as it was, so its contents mean something only
	// after V_OK.
	if (message == NULL)
		return V_BAD_VALUE;

	// strlcpy writes at most size bytes including the terminator, so a longer message is cut: with
	// size 4, "No error" arrives as "No ". The result is still V_OK.
	strlcpy(buffer, message, size);
	return V_OK;
}
