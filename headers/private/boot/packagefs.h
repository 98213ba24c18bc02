/*
 * The package file system: one package file presented as a read-only tree
 * that replaces the system directory of a packaged boot volume.
 */
#ifndef KAVRO_BOOT_PACKAGEFS_H
#define KAVRO_BOOT_PACKAGEFS_H

#include <support/status.h>

class Directory;
class PathBlacklist;

// Mounts the package open at fd. systemDirectory is the volume's on-disk
// system directory (its "settings/packages" names entries to leave out).
status_code packagefs_mount_file(int fd, Directory* systemDirectory,
	Directory*& mountedDirectory);
// Removes the listed paths from the tree whose root wrapper is given.
void packagefs_apply_path_blacklist(Directory* systemDirectory,
	const PathBlacklist& pathBlacklist);

#endif
