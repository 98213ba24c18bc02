/* Writes a planned volume into an image file. */
#ifndef KAVRO_MKYFS_IMAGE_WRITER_H
#define KAVRO_MKYFS_IMAGE_WRITER_H

#include <stdint.h>

#include <string>

#include "source_tree.h"
#include "volume_layout.h"

namespace mkyfs {

struct ImageTarget {
	std::string	path;
	// with `existing`, the volume goes into the image at `offset` and must
	// end inside it; otherwise the image is created (or truncated) and holds
	// just the volume
	bool		existing = false;
	uint64_t	offset = 0;
};

// False after printing what failed.
bool write_image(const ImageTarget& target, const SourceTree& tree,
	const VolumeLayout& layout, const std::string& volumeName);

}	// namespace mkyfs

#endif	// KAVRO_MKYFS_IMAGE_WRITER_H
