/*
 * Notes of what the boot goes on without, for the screen.
 */
#include <boot/boot_notes.h>

#include <boot/platform.h>
#include <boot/vfs.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only the first sNoteCount rows hold notes, in the order they were made; rows behind them may
// keep stale text.
char sNotes[BOOT_NOTES_MAX][BOOT_NOTE_LENGTH];
int32 sNoteCount = 0;
// notes beyond the ones kept
int32 sNotesDropped = 0;

}	// namespace


void
boot_note(const char* format, ...)
{
	// Formatting into a local buffer first cuts the text to its stored length, so the comparison
	// below sees exactly what would be kept.
	char text[BOOT_NOTE_LENGTH];
	va_list list;
	va_start(list, format);
	vsnprintf(text, sizeof(text), format, list);
	va_end(list);

	// a directory that is searched twice is noted once
	for (int32 i = 0; i < sNoteCount; i++) {
		if (strcmp(sNotes[i], text) == 0)
			return;
	}

	// Logged before the capacity check, so the log also has the notes that the screen list has no
	// room for.
	dprintf("boot goes on without: %s\n", text);
	if (sNoteCount == BOOT_NOTES_MAX) {
		sNotesDropped++;
		return;
	}
	snprintf(sNotes[sNoteCount++], BOOT_NOTE_LENGTH, "%s", text);
}


int32
boot_notes_count()
{
	return sNoteCount;
}


const char*
boot_note_at(int32 index)
{
	if (index < 0 || index >= sNoteCount)
		return nullptr;
	return sNotes[index];
}


void
boot_notes_show()
{
	if (sNoteCount == 0)
		return;

	printf("\nThe boot goes on without:\n");
	for (int32 i = 0; i < sNoteCount; i++)
		printf("  %s\n", sNotes[i]);
	if (sNotesDropped > 0)
		printf("  (%d more, see the boot loader log)\n", (int)sNotesDropped);
	// The notes count as delivered now: a second call prints nothing until something new is noted.
	boot_notes_reset();
}


void
boot_notes_reset()
{
	sNoteCount = 0;
	sNotesDropped = 0;
}


// Takes over fd, which may also be a negative error code from the open. A directory that does not
// exist is normal and gets no note; other errors do.
NotedDirectory::NotedDirectory(int fd, const char* what, const char* path)
	:
	fFD(fd),
	fDirectory(nullptr),
	fCookie(nullptr),
	fStatus(V_OK),
	fUnlistable(false)
{
	if (fd < 0) {
		if (fd != V_ENTRY_NOT_FOUND)
			boot_note("the %s in %s (%s)", what, path, strerror(fd));
		fStatus = fd;
		return;
	}

	Node* node = get_node_from(fd);
	if (node == nullptr) {
		fStatus = V_ENTRY_NOT_FOUND;
		return;
	}
	fStatus = S_ISDIR(node->Type())
		? node->Open(&fCookie, O_RDONLY) : V_NOT_A_DIRECTORY;
	if (fStatus != V_OK) {
		boot_note("the %s in %s (%s)", what, path, strerror(fStatus));
		fUnlistable = true;
		return;
	}
	// Set only once Open() has succeeded, because the destructor and NextEntry() take a non-null
	// fDirectory as proof of a valid cookie.
	fDirectory = static_cast<Directory*>(node);
}


NotedDirectory::~NotedDirectory()
{
	if (fDirectory != nullptr)
		fDirectory->Close(fCookie);
	if (fFD >= 0)
		close(fFD);
}


bool
NotedDirectory::NextEntry(char* name, size_t nameSize)
{
	if (fDirectory == nullptr)
		return false;
	while (fDirectory->GetNextEntry(fCookie, name, nameSize) == V_OK) {
		if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0)
			return true;
	}
	return false;
}
