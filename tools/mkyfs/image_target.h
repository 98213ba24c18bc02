/*
 * Where a volume goes, and how it gets there without leaving anything
 * half-written.
 *
 * Without --offset or --partition the image becomes the volume: the volume
 * is written to a temporary file beside it, which is renamed over the image
 * once it is complete. Into an existing disk (an offset, a partition, a
 * block device) the volume is also written to a temporary file first, one
 * without a name, so that nothing of it is left when mkyfs is killed. Then
 * the region's original bytes are saved to a file beside the image (or in
 * $TMPDIR), the old super block is cleared, the volume is copied in and its
 * super block written last: whenever mkyfs stops, the region holds the old
 * volume untouched, the new one complete, or no volume at all, and then the
 * saved file holds the original bytes (the next mkyfs run into the image
 * names it). A write that fails puts the original bytes back.
 *
 * Before anything is written, an image that holds a partition table or a
 * file system, or an existing file that holds neither and is not blank, is
 * refused unless the user forces it; a file the user may not write is never
 * replaced.
 */
#ifndef KAVRO_MKYFS_IMAGE_TARGET_H
#define KAVRO_MKYFS_IMAGE_TARGET_H

#include <stdint.h>

#include <string>

namespace mkyfs {

struct TargetRequest {
	std::string	image;
	bool		hasOffset = false;
	uint64_t	offset = 0;				// a multiple of 512
	std::string	partition;				// a number or a GPT name; empty: none
	uint64_t	size = 0;				// 0: not given
	bool		force = false;
};

struct Target {
	std::string	image;					// as given, for messages
	std::string	file;					// the file written, links resolved
	bool		inPlace = false;		// into an existing disk
	bool		blockDevice = false;
	uint64_t	offset = 0;
	// the volume's size in bytes; 0 = as small as the contents allow (only
	// when the image is replaced)
	uint64_t	volumeSize = 0;
	// for the summary: where the volume went and whether it took all the
	// room there because no size was given
	std::string	where;
	bool		filled = false;
	// the name of the YFS volume that a write into a disk replaces, if any
	std::string	existingName;
};

// False after printing one line that says why.
bool resolve_target(const TargetRequest& request, Target* target);

// A file that is removed again unless Keep() is called, also when mkyfs is
// interrupted.
class TemporaryFile {
public:
	TemporaryFile() = default;
	~TemporaryFile();
	TemporaryFile(const TemporaryFile&) = delete;
	TemporaryFile& operator=(const TemporaryFile&) = delete;

	// Creates an empty file in directory whose name starts with .name;
	// unnamed, it has no name until GiveName() (where the file system
	// allows), so that a kill leaves nothing behind. False with the reason
	// in error.
	bool Create(const std::string& directory, const std::string& name,
		std::string* error, bool unnamed = false);
	// Gives an unnamed file its name, for a rename.
	bool GiveName(std::string* error);

	int File() const { return fFile; }
	const std::string& Path() const { return fPath; }
	// Closes the file; false with the reason in error.
	bool Close(std::string* error);
	// It stays, under whatever name it was renamed to.
	void Keep();
	// Its name goes now; the open file stays until it is closed.
	void Unlink();

private:
	int			fFile = -1;
	std::string	fPath;
	std::string	fPattern;				// an unnamed file's name to be
	int			fSlot = -1;
};

// Creates a temporary file for a target (unnamed: see Create()): beside the
// image, where a replacement must be made to be renamed; for a write into a
// disk also in $TMPDIR when the image's directory takes no files (and always
// for a block device). False with the reason in error.
bool create_temporary(TemporaryFile& file, const Target& target,
	const std::string& name, std::string* error, bool unnamed = false);

// Puts the complete volume (volumeBytes at the start of volume) in place.
// False after printing what failed; the image is then as it was.
bool commit_volume(TemporaryFile& volume, uint64_t volumeBytes,
	const Target& target);

// Renames a complete temporary file over path (the --map listing).
bool commit_file(TemporaryFile& file, const std::string& path);

}	// namespace mkyfs

#endif	// KAVRO_MKYFS_IMAGE_TARGET_H
