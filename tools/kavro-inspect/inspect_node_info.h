/*
 * What kavro-inspect shows of a node: its Stat, with permissions and times
 * where the node's file system keeps them, and a link's target.
 */
#ifndef KAVRO_INSPECT_NODE_INFO_H
#define KAVRO_INSPECT_NODE_INFO_H

#include <boot/vfs.h>

#include <stdint.h>

#include <string>

struct NodeInfo {
	uint32_t	type = 0;			// BOOT_S_IFDIR, BOOT_S_IFLNK, BOOT_S_IFREG
	int64_t		size = 0;
	uint64_t	inode = 0;
	bool		hasMode = false;
	uint32_t	permissions = 0;	// the 07777 bits
	bool		hasModified = false;
	int64_t		modified = 0;		// microseconds since 1970, UTC
	bool		hasCreated = false;
	int64_t		created = 0;
	bool		hasTarget = false;	// links
	std::string	target;

	bool IsDirectory() const;
	bool IsLink() const;
	// "file", "dir" or "link"
	const char* TypeName() const;
	// "drwxr-xr-x"; "?" for each permission the file system does not keep
	std::string ModeText() const;
	// "0755", or "-"
	std::string PermissionsText() const;
};

NodeInfo node_info(Node* node);

// "2024-05-01T12:00:00Z"
std::string time_text(int64_t microseconds);

#endif
