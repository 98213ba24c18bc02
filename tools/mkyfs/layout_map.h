/*
 * The layout listing of `mkyfs --map FILE`: one line per fact, words
 * separated by single spaces, paths with bytes below 0x21, above 0x7E and
 * the backslash written as \xHH.
 *
 *   volume BLOCK_SIZE BLOCK_COUNT GROUP_SHIFT GROUP_COUNT IMAGE_OFFSET
 *   inode PATH INODE_ID KIND SIZE        KIND: dir file link index
 *   run PATH FILE_OFFSET BLOCK BLOCKS    data runs in file order
 *   array PATH KIND BLOCK                KIND: indirect double double2
 *   node PATH STREAM_OFFSET IMAGE_OFFSET KIND LEVEL COUNT
 *                                        KIND: header leaf inner duplicate
 *                                        fragment; COUNT keys or values
 * IMAGE_OFFSET is a byte offset in the image file.
 */
#ifndef KAVRO_MKYFS_LAYOUT_MAP_H
#define KAVRO_MKYFS_LAYOUT_MAP_H

#include <stdint.h>

#include <string>

#include "source_tree.h"
#include "volume_layout.h"

namespace mkyfs {

bool write_layout_map(const std::string& path, const SourceTree& tree,
	const VolumeLayout& layout, uint64_t imageOffset);

std::string escape_path(const std::string& path);

}	// namespace mkyfs

#endif	// KAVRO_MKYFS_LAYOUT_MAP_H
