/*
 * What the boot goes on without (a boot module, a settings file, a module
 * directory, the kernel's symbols): noted in the log as it happens and
 * listed on the screen before the kernel is entered, so that the person at
 * the machine learns of it too.
 */
#ifndef KAVRO_BOOT_NOTES_H
#define KAVRO_BOOT_NOTES_H

#include <support/types.h>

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

#endif
