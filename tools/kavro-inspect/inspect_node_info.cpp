/*
 * Turns a node's stat into a plain record, and the record into the text shown for it. node_info()
 * sets a permission or time only when the stat's kept flags say the file system stores it. The
 * text methods then print a placeholder for missing permissions instead of a misleading zero.
 */
#include "inspect_node_info.h"

#include <loader_libc.h>

#include <string.h>
#include <time.h>

// the loader's stat fields, not the host's macros of the same names
#undef st_mtime

bool NodeInfo::IsDirectory() const
{
	return BOOT_S_ISDIR(type);
}


bool NodeInfo::IsLink() const
{
	return BOOT_S_ISLNK(type);
}


const char* NodeInfo::TypeName() const
{
	return IsDirectory() ? "dir" : IsLink() ? "link" : "file";
}


std::string NodeInfo::ModeText() const
{
	std::string text(1, IsDirectory() ? 'd' : IsLink() ? 'l' : '-');
	const char* const kLetters = "rwxrwxrwx";
	// The mask moves from owner read down to others execute, so 0640 gives "rw-r-----"; the bits
	// above 0777 do not show here.
	for (int bit = 0; bit < 9; bit++) {
		if (!hasMode)
			text += '?';
		else
			text += (permissions & (0400 >> bit)) != 0 ? kLetters[bit] : '-';
	}
	return text;
}


std::string NodeInfo::PermissionsText() const
{
	if (!hasMode)
		return "-";
	char text[16];
	boot_snprintf(text, sizeof(text), "%04o", permissions);
	return text;
}


NodeInfo node_info(Node* node)
{
	NodeInfo info;
	struct boot_stat stat = {};
	boot_node_stat(node, &stat);
	info.type = stat.st_mode & BOOT_S_IFMT;
	info.size = stat.st_size;
	info.inode = stat.st_ino;

	info.hasMode = (stat.st_kept & BOOT_STAT_KEPT_PERMISSIONS) != 0;
	info.permissions = info.hasMode ? stat.st_mode & 07777 : 0;
	info.hasModified = (stat.st_kept & BOOT_STAT_KEPT_MTIME) != 0;
	info.modified = info.hasModified ? stat.st_mtime : 0;
	info.hasCreated = (stat.st_kept & BOOT_STAT_KEPT_CRTIME) != 0;
	info.created = info.hasCreated ? stat.st_crtime : 0;

	if (info.IsLink()) {
		char target[1024];
		// When the link cannot be read, hasTarget stays false, which keeps that case apart from an
		// empty target.
		if (node->ReadLink(target, sizeof(target)) == V_OK) {
			info.hasTarget = true;
			info.target = target;
		}
	}
	return info;
}


std::string time_text(int64_t microseconds)
{
	time_t seconds = (time_t)(microseconds / 1000000);
	// Division rounds toward zero, so a time before 1970 with a fraction needs one second less:
	// -1500000 gives -1, then -2, which prints as 23:59:58.
	if (microseconds < 0 && microseconds % 1000000 != 0)
		seconds--;
	struct tm parts;
	char text[64];
	if (gmtime_r(&seconds, &parts) == nullptr
		|| strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
		return "-";
	return text;
}

