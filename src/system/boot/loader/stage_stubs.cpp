/*
 * Entries of the stages that are not part of the loader yet.
 */
#include <boot/stages.h>


// The package file system is not part of the loader yet, so there is no
// mounted package to hide the blacklisted paths in.
void
packagefs_apply_path_blacklist(Directory* systemDirectory,
	const PathBlacklist& pathBlacklist)
{
}
