/* Entry names: long names to UTF-8, 8.3 names from and to entries. */
#ifndef KAVRO_DOSFS_NAMES_H
#define KAVRO_DOSFS_NAMES_H

#include <support/status.h>
#include <support/types.h>

#include "dosfs.h"

namespace FATFS {

// Converts count UTF-16 units to a NUL-terminated UTF-8 name in buffer,
// which holds kMaxNameBytes + 1 bytes. False for a high surrogate without
// its low one, or a name of more than kMaxNameBytes bytes.
bool ConvertNameToUTF8(const uint16* units, uint32 count, char* buffer);

// The entry's 8.3 name into buffer, which holds 13 bytes: "NAME.EXT", with
// the base or the extension in lower case where the entry's case flags say
// so (only A to Z change).
void Set8_3Name(const dir_entry& entry, char* buffer);

// The blank-filled name and extension fields of a new entry called name;
// V_NOT_SUPPORTED when name is no 8.3 name the loader may create.
status_code Make8_3Fields(const char* name, char nameField[8],
	char extensionField[3]);

}	// namespace FATFS

#endif	// KAVRO_DOSFS_NAMES_H
