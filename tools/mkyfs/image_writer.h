/* Writes a planned volume into a file of its own. */
#ifndef KAVRO_MKYFS_IMAGE_WRITER_H
#define KAVRO_MKYFS_IMAGE_WRITER_H

#include <stdint.h>

#include <string>

#include "source_tree.h"
#include "volume_layout.h"

namespace mkyfs {

// Writes the volume from byte 0 of file, a new and empty file, which it
// extends to the volume's size; imageName is for messages. False after
// printing what failed (a source file that cannot be read, among others).
bool write_volume(int file, const std::string& imageName,
	const SourceTree& tree, const VolumeLayout& layout,
	const std::string& volumeName);

}	// namespace mkyfs

#endif	// KAVRO_MKYFS_IMAGE_WRITER_H
