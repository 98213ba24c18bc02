/*
 * The TAR boot archive: one gzip member at byte 0 of the partition, or at
 * 320 KiB, inflated once into one region and served as a read-only tree.
 * The inflated data is a sequence of 512-byte blocks: a header block per
 * entry, then its data padded to whole blocks; it ends at the first header
 * whose magic starts with a NUL byte, or with the data.
 */
#ifndef KAVRO_TARFS_TARFS_H
#define KAVRO_TARFS_TARFS_H

#include <boot/vfs.h>
#include <support/status.h>
#include <support/types.h>
#include <util/DoublyLinkedList.h>

namespace boot { class Partition; }
struct z_stream_s;

namespace TarFS {

const size_t kBlockSize = 512;
// the second place an archive is looked for
const off_t kSecondArchiveOffset = 327680;
// the region that holds the whole inflated archive
const size_t kRegionSize = 8 * 1024 * 1024;
// partition reads
const size_t kReadSize = 2048;

struct tar_header {
	char	name[100];		// "/"-separated path
	char	mode[8];
	char	uid[8];
	char	gid[8];
	char	size[12];		// octal text
	char	modification[12];
	char	checksum[8];
	char	type;			// '0' or NUL file, '2' link, '5' directory
	char	linkname[100];
	char	magic[6];		// "ustar" NUL (POSIX), "ustar " (GNU)
	char	version[2];		// "00" (POSIX), " " NUL (GNU)
	char	user[32];
	char	group[32];
	char	major[8];
	char	minor[8];
	char	prefix[155];
	char	padding[12];
};

static_assert(sizeof(tar_header) == kBlockSize, "a tar header is a block");

// A region from platform_allocate_region, freed at destruction.
class RegionDeleter {
public:
							RegionDeleter() : fAddress(nullptr), fSize(0) {}
							~RegionDeleter() { Delete(); }

			status_code		Allocate(size_t size);
			void			Delete();

			void*			Address() const { return fAddress; }
			size_t			Size() const { return fSize; }

private:
			void*			fAddress;
			size_t			fSize;
};

class Directory;

class Entry : public DoublyLinkedListLinkImpl<Entry> {
public:
							Entry(const char* name);
	virtual					~Entry();

			const char*		Name() const { return fName; }
	virtual	::Node*			ToNode() = 0;
	virtual	TarFS::Directory* ToTarDirectory() { return nullptr; }

protected:
			const char*		fName;
			int32			fID;
};

typedef DoublyLinkedList<Entry> EntryList;

class File : public ReadOnlyFile, public Entry {
public:
							File(tar_header* header, const char* name,
								int64 size);
	virtual					~File();

	virtual	ssize_t			ReadAt(void* cookie, off_t pos, void* buffer,
								size_t bufferSize);

	virtual	status_code		GetName(char* nameBuffer, size_t bufferSize) const;
	virtual	off_t			Size() const;
	virtual	ino_t			Inode() const;
	virtual	void			StatDetails(node_stat_details& details) const;

	virtual	::Node*			ToNode() { return this; }

			const tar_header* Header() const { return fHeader; }

private:
			tar_header*		fHeader;
			int64			fSize;
};

class Symlink : public ReadOnlyLink, public Entry {
public:
							Symlink(tar_header* header, const char* name);
	virtual					~Symlink();

	virtual	status_code		ReadLink(char* buffer, size_t bufferSize);
	virtual	status_code		GetName(char* nameBuffer, size_t bufferSize) const;
	virtual	off_t			Size() const;
	virtual	ino_t			Inode() const;
	virtual	void			StatDetails(node_stat_details& details) const;

	virtual	::Node*			ToNode() { return this; }

			const tar_header* Header() const { return fHeader; }

private:
			tar_header*		fHeader;
			int64			fSize;
};

class Directory : public ::Directory, public Entry {
public:
							Directory(Directory* parent, const char* name);
	virtual					~Directory();

	virtual	status_code		Open(void** cookie, int mode);
	virtual	status_code		Close(void* cookie);

	virtual	status_code		GetName(char* nameBuffer, size_t bufferSize) const;
	virtual	ino_t			Inode() const;

	virtual	::Node*			LookupDontTraverse(const char* name);

	virtual	status_code		GetNextEntry(void* cookie, char* nameBuffer,
								size_t bufferSize);
	virtual	status_code		GetNextNode(void* cookie, ::Node** _node);
	virtual	status_code		Rewind(void* cookie);
	virtual	bool			IsEmpty();

	virtual	::Node*			ToNode() { return this; }
	virtual	TarFS::Directory* ToTarDirectory() { return this; }

			Entry*			LookupEntry(const char* name);

			// name is cut in place at its separators
			status_code		AddDirectory(char* name,
								TarFS::Directory** _directory);
			// header lies in the region; dataEnd is where the inflated data
			// ends
			status_code		AddFile(tar_header* header, const uint8* dataEnd);

protected:
			void			_ReleaseEntries();

			Directory*		fParent;
			EntryList		fEntries;
};

class Volume : public TarFS::Directory {
public:
							Volume();
	virtual					~Volume();

			status_code		Init(boot::Partition* partition);

private:
			status_code		_Inflate(boot::Partition* partition,
								void* cookie, off_t offset,
								RegionDeleter& region,
								size_t* _inflatedBytes);

			RegionDeleter	fRegion;
};

// the header's size field (octal text)
int64 tar_size(const tar_header* header);
// permissions and modification time from the header, for a node's Stat
void tar_stat_details(const tar_header* header, node_stat_details& details);

// Copies name into buffer; V_BUFFER_OVERFLOW when it had to be cut.
status_code copy_name(const char* name, char* buffer, size_t bufferSize);

// Skips the gzip header at the stream's next input bytes; false when it is
// no gzip header or does not end within them.
bool skip_gzip_header(z_stream_s* stream);

}	// namespace TarFS

#endif	// KAVRO_TARFS_TARFS_H
