/*
 * What the boot goes on without (a boot module, a settings file, a module
 * directory, the kernel's symbols): noted in the log as it happens and
 * listed on the screen before the kernel is entered, so that the person at
 * the machine learns of it too.
 */
#ifndef KAVRO_BOOT_NOTES_H
#define KAVRO_BOOT_NOTES_H

#include <support/types.h>

class Directory;

// at most this many notes are kept for the screen; the log has all of them
#define BOOT_NOTES_MAX 8
#define BOOT_NOTE_LENGTH 120

void boot_note(const char* format, ...)
	__attribute__((format(printf, 1, 2)));
int32 boot_notes_count();
const char* boot_note_at(int32 index);
// the notes on the screen, then the notes are gone
void boot_notes_show();
// no notes, as at the start of a run (host builds run many)
void boot_notes_reset();

// A directory of the boot volume that the boot lists if it is there (the
// modules, the settings), held open for the listing. A missing one passes
// in silence; any other reason why it cannot be listed is noted as "the
// <what> in <path> (<reason>)". What that means for the boot is the
// caller's to say.
class NotedDirectory {
public:
								// fd: what opening the directory gave, a
								// descriptor (owned from now on) or a status
								NotedDirectory(int fd, const char* what,
									const char* path);
								~NotedDirectory();

			// V_OK, or why the directory cannot be listed
			status_code			InitCheck() const { return fStatus; }
			// it is there, but is no directory or would not open as one
			bool				Unlistable() const { return fUnlistable; }

			Directory*			Get() const { return fDirectory; }
			// the next name other than "." and ".."; false at the end
			bool				NextEntry(char* name, size_t nameSize);

private:
								NotedDirectory(const NotedDirectory&);
			NotedDirectory&		operator=(const NotedDirectory&);

			int					fFD;
			Directory*			fDirectory;
			void*				fCookie;
			status_code			fStatus;
			bool				fUnlistable;
};

#endif
