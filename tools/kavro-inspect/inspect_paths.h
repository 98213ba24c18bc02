/*
 * Paths of kavro-inspect: the loader's root (/<volume name>/..., /boot/...,
 * where /boot/system is the boot volume's system directory as the loader
 * uses it) and /@N/..., the volume of the N-th partition `partitions` lists, which
 * reaches volumes whose names are taken twice or not at all.
 */
#ifndef KAVRO_INSPECT_PATHS_H
#define KAVRO_INSPECT_PATHS_H

#include <boot/partitions.h>
#include <boot/vfs.h>

#include <string>

// The N-th mounted partition (from 1, in `partitions` order) or null.
boot::Partition* inspect_partition_at(int index);
// The volume directory the root holds for a partition (acquired), or null.
Directory* inspect_volume_of(boot::Partition* partition);

class BootVolume;

// The boot volume /boot/system/... resolves through: on a packaged volume
// the loader opens the files of its system directory inside the mounted
// system package, and so does kavro-inspect.
void inspect_set_boot_volume(BootVolume* volume);

// The directory "/" names instead of the loader's root: a package file's
// root when IMAGE is one. Not acquired; null for the loader's root.
void inspect_set_root(Directory* root);

// The entry name of a directory without following a link, acquired, or
// null; in walks over the boot volume's root, its "system" entry is the
// system directory the loader uses, as in paths.
Node* inspect_entry_node(Directory* directory, const char* name);

// Whether the entry name of directory is the boot volume's system directory
// as the loader uses it: on a packaged volume, the system package's tree.
bool inspect_enters_package(Directory* directory, const char* name);

// Walks over a tree tell its directories apart by inode within one volume:
// the key of the volume that directory's entry name lies on, where key is
// directory's own. The entries of the root are volumes of their own, and so
// is the system package below a packaged boot volume.
std::string inspect_walk_key(Directory* directory, const std::string& key,
	const char* name);

// The node a path names, acquired; the last component's link is followed
// only with followLast.
status_code inspect_resolve(const std::string& path, bool followLast,
	Node** _node);

#endif
