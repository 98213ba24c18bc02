/*
 * A full-screen text viewer for the boot menu: the loader's log, or the
 * syslog of the previous session, paged with the cursor keys.
 */
#ifndef KAVRO_BOOT_PAGER_H
#define KAVRO_BOOT_PAGER_H

#include <support/types.h>

class PagerTextSource {
public:
	virtual						~PagerTextSource();

	// the length of the text in bytes
	virtual	size_t				BytesAvailable() const = 0;
	// copies up to size bytes from offset on; 0 at or past the end
	virtual	size_t				Read(size_t offset, void* buffer,
									size_t size) const = 0;
};

// Shows the text until Escape, 'q' or 'Q'. Lines longer than the screen is
// wide continue on the next line; bytes that are not printable ASCII show
// as '.'; the last row tells the lines shown and how far into the text.
void pager(const PagerTextSource& source);

#endif
