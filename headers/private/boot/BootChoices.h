/*
 * What the boot menu chose, as main keeps it from one menu run to the next:
 * the boot volume with its activation state, the path blacklist, the
 * safe-mode options and the two syslog flags. The safe-mode settings text
 * the kernel receives is rendered from it.
 */
#ifndef KAVRO_BOOT_BOOT_CHOICES_H
#define KAVRO_BOOT_BOOT_CHOICES_H

#include <boot/BootVolume.h>
#include <boot/PathBlacklist.h>
#include <util/DoublyLinkedList.h>

// One line of the safe-mode settings, without its line feed: "KEY true" of
// a marked option, a typed option, or a line of a blacklist block.
struct SafeModeOption : DoublyLinkedListLinkImpl<SafeModeOption> {
	char*	text;
	size_t	length;
};

class BootChoices {
public:
								BootChoices();
								~BootChoices();

			BootVolume&			Volume() { return fVolume; }
			PathBlacklist&		Blacklist() { return fBlacklist; }

	// The safe-mode options of every menu run so far, in the order the
	// settings text gives them: a later run adds to what an earlier one
	// chose. False when memory runs out (nothing is added then).
			bool				AddOption(const char* text, size_t length);
	// the blacklist as it stands, as a block "EntryBlacklist {", the paths
	// (most recently added first), "}"; false when a line of it could not
	// be added (the lines that could stay)
			bool				AddBlacklistBlock();
			bool				HasOptions() const
									{ return !fOptions.IsEmpty(); }

	// The settings text: every option followed by a line feed, on the loader
	// heap (the caller frees it); null without options or memory.
			char*				RenderSafeModeSettings() const;

			bool				KeepSyslogBuffer() const
									{ return fKeepSyslogBuffer; }
			void				SetKeepSyslogBuffer(bool keep)
									{ fKeepSyslogBuffer = keep; }
			bool				SavePreviousSyslog() const
									{ return fSavePreviousSyslog; }
			void				SetSavePreviousSyslog(bool save)
									{ fSavePreviousSyslog = save; }

private:
	typedef DoublyLinkedList<SafeModeOption> OptionList;

			BootVolume			fVolume;
			PathBlacklist		fBlacklist;
			OptionList			fOptions;
			bool				fKeepSyslogBuffer;
			bool				fSavePreviousSyslog;
};

#endif	// KAVRO_BOOT_BOOT_CHOICES_H
