/*
 * Partitions: a block device becomes a tree of boot::Partition nodes. Each
 * partition is offered to the partition-map modules (GPT, PC map, PC extended
 * partition); the best one creates the children, which are scanned the same
 * way. A partition no map claims is offered to the file-system modules.
 *
 * Modules are plain records of function pointers. A partition-map module sees
 * the partition_data part of a partition; a file-system module gets the
 * boot::Partition itself and reads it through its Node interface.
 *
 * File-system modules: partitions.cpp mounts with gYFSFileSystemModule,
 * gFATFileSystemModule and gTarFileSystemModule, in that order, but only
 * references a record whose module is part of the build. A module joins with
 * one line in its own file_systems/<fs>/sources.cmake:
 *     kavro_file_system_module(YFS)      (or DOSFS, TARFS)
 * which defines KAVRO_HAVE_<NAME> for partitions.cpp (the CMake function is
 * in src/system/boot/loader/partitions/sources.cmake), and defines the record
 * (C++ linkage, as declared below) in one of its sources.
 */
#ifndef KAVRO_BOOT_PARTITIONS_H
#define KAVRO_BOOT_PARTITIONS_H

#include <boot/block_cache.h>
#include <boot/vfs.h>
#include <support/status.h>
#include <support/types.h>
#include <util/DoublyLinkedList.h>

namespace boot { class Partition; }
typedef DoublyLinkedList<Node> NodeList;

// partition_data::flags: a partition map was found on the partition
#define B_PARTITION_PARTITIONING_SYSTEM	0x04
// partition_data::status
#define B_PARTITION_VALID				0

// std_ops operations
#define B_MODULE_INIT		1
#define B_MODULE_UNINIT		2

// partition_origin::table
#define PARTITION_ORIGIN_NONE	0
#define PARTITION_ORIGIN_GPT	1

// What a partition was made from, recorded by the map module that made it,
// so that others can check whether a device still holds that table and entry
// without knowing the module's own objects. All zero (no table) for a
// partition no such module made.
//
// GPT: header is the table header as read from header_block (the backup's
// when the primary one was rebuilt from it), entry the partition's entry as
// read; the entry lies at entry_index * entry_size in the entry arrays at
// entries_blocks (primary, backup), in blocks of the device.
struct partition_origin {
	uint32			table;
	uint32			entry_index;
	uint32			entry_size;
	uint64			header_block;
	uint64			entries_blocks[2];
	uint8			type_guid[16];
	uint8			unique_guid[16];
	uint8			header[92];
	uint8			entry[128];
};

// The part of a partition that partition-map modules see. All zero when the
// partition is created.
struct partition_data {
	partition_id	id;
	off_t			offset;
	off_t			size;
	off_t			content_size;
	uint32			block_size;
	int32			child_count;
	int32			index;
	uint32			status;
	uint32			flags;
	int32			volume;
	void*			mount_cookie;
	char*			name;
	char*			content_name;
	char*			type;
	const char*		content_type;
	char*			parameters;
	char*			content_parameters;
	void*			cookie;
	void*			content_cookie;
	partition_origin origin;
};

struct partition_module_info {
	const char*	name;
	uint32		module_flags;
	status_code	(*std_ops)(int32 op, ...);	// partition_module_std_ops

	const char*	short_name;
	const char*	pretty_name;
	uint32		flags;

	// a negative priority declines the partition
	float		(*identify_partition)(int fd, partition_data* partition,
					void** cookie);
	status_code	(*scan_partition)(int fd, partition_data* partition,
					void* cookie);
	void		(*free_identify_partition_cookie)(partition_data* partition,
					void* cookie);
	void		(*free_partition_cookie)(partition_data* partition);
	void		(*free_partition_content_cookie)(partition_data* partition);
};

struct file_system_module_info {
	const char*	module_name;
	const char*	pretty_name;
	// may be null; a result of 0.0 or below counts as no answer
	float		(*identify_file_system)(boot::Partition* partition);
	// returns the new root with one reference
	status_code	(*get_file_system)(boot::Partition* partition,
					Directory** _root);
};

namespace boot {

class Partition;

// gPartitions and fChildren both link partitions through their Node link,
// so a partition is in at most one of them. Node is the first base class of
// Partition (they share one address), which is what lets a list of
// partitions use the Node link.
struct PartitionGetLink {
	DoublyLinkedListLink<Partition>* operator()(Partition* partition) const;
	const DoublyLinkedListLink<Partition>* operator()(
		const Partition* partition) const;
};

typedef DoublyLinkedList<Partition, PartitionGetLink> PartitionList;

// Refers to partitions without using their list link (the boot partitions the
// platform picks stay members of gPartitions).
class PartitionArray {
public:
								PartitionArray();
								~PartitionArray();

	status_code					Add(Partition* partition);
	void						MakeEmpty();
	int32						Count() const { return fCount; }
	bool						IsEmpty() const { return fCount == 0; }
	Partition*					ItemAt(int32 index) const;

private:
								PartitionArray(const PartitionArray&);
	PartitionArray&				operator=(const PartitionArray&);

	Partition**					fItems;
	int32						fCount;
	int32						fCapacity;
};

// A partition reads its device through the device's CachedDevice, of which
// it holds one reference; the partitions of one device share it.
class Partition : public Node, public partition_data {
public:
								// the device of the descriptor
								Partition(int deviceFD);
								// on device; acquire: take a reference of
								// the caller's, else adopt the one given
								Partition(CachedDevice* device, bool acquire);
	virtual						~Partition();

	virtual ssize_t				ReadAt(void* cookie, off_t pos, void* buffer,
									size_t bufferSize);
	virtual ssize_t				WriteAt(void* cookie, off_t pos,
									const void* buffer, size_t bufferSize);
	// a piece of a large read of file data (CachedDevice::ReadStraight)
	virtual ssize_t				ReadStraight(off_t pos, void* buffer,
									size_t bufferSize);

	virtual int32				Type() const;
	virtual off_t				Size() const;

	// null when memory runs out or the device scan this partition is part
	// of has made as many partitions as one device may have
	Partition*					AddChild();
	bool						PartitionLimitReached();

	status_code					Mount(Directory** _fileSystem = nullptr,
									bool isBootDevice = false);
	status_code					Scan(bool mountFileSystems,
									bool isBootDevice = false);

	// depth-first through list (gPartitions when null) and the children
	static Partition*			Lookup(partition_id id,
									PartitionList* list = nullptr);

	void						SetParent(Partition* parent);
	Partition*					Parent() const { return fParent; }

	bool						IsFileSystem() const { return fIsFileSystem; }
	bool						IsPartitioningSystem() const
									{ return fIsPartitioningSystem; }
	const char*					ModuleName() const { return fModuleName; }

	// The module whose map this partition holds (its content_cookie is
	// that module's), and the module whose map this partition is an entry
	// of (its cookie is that one's); null when there is none. The
	// destructor gives both back through the modules' free hooks.
	const partition_module_info* MapModule() const { return fMapModule; }
	const partition_module_info* ParentMapModule() const
									{ return fParentMapModule; }

	// the device node the partition lies on (null when it has none)
	Node*						Device() const
									{ return fDevice != nullptr
										? fDevice->Device() : nullptr; }
	NodeList&					Children() { return fChildren; }

	partition_data*				Data() { return this; }
	static Partition*			FromData(partition_data* data)
									{ return static_cast<Partition*>(data); }

private:
	ssize_t						_LimitTransfer(off_t position,
									size_t& bufferSize) const;
	status_code					_Mount(const file_system_module_info* module,
									Directory** _fileSystem);

	int32						_Nesting() const;
	Partition*					_ScanRoot();
	void						_DeleteChildren();

	CachedDevice*				fDevice;
	NodeList					fChildren;
	Partition*					fParent;
	bool						fIsFileSystem;
	bool						fIsPartitioningSystem;
	// the partition maps were asked once; a later Scan only mounts
	bool						fMapsIdentified;
	const char*					fModuleName;
	const partition_module_info* fMapModule;
	const partition_module_info* fParentMapModule;
	// partitions created below this one while it was the root of a scan
	int32						fPartitionsCreated;
};

inline DoublyLinkedListLink<Partition>*
PartitionGetLink::operator()(Partition* partition) const
{
	return reinterpret_cast<DoublyLinkedListLink<Partition>*>(
		&static_cast<Node*>(partition)->fLink);
}

inline const DoublyLinkedListLink<Partition>*
PartitionGetLink::operator()(const Partition* partition) const
{
	return reinterpret_cast<const DoublyLinkedListLink<Partition>*>(
		&static_cast<const Node*>(partition)->fLink);
}

}	// namespace boot

// partitions that hold a file system (and, after a boot-device pass, every
// partition that was found)
extern boot::PartitionList gPartitions;
// device nodes the platform handed out
extern NodeList gBootDevices;

// the partition-map modules, in scan order
// the std_ops of every partition map module: V_OK for initialising and
// uninitialising, V_ERROR for anything else
status_code partition_module_std_ops(int32 op, ...);

extern partition_module_info gEFIPartitionModule;
extern partition_module_info gIntelPartitionMapModule;
extern partition_module_info gIntelExtendedPartitionModule;

// the file-system modules (each defined by its own module, see above)
extern file_system_module_info gYFSFileSystemModule;
extern file_system_module_info gFATFileSystemModule;
extern file_system_module_info gTarFileSystemModule;

// The module tables the scan uses, in scan and mount order; each ends with a
// null entry.
const partition_module_info* const* partition_modules();
const file_system_module_info* const* file_system_modules();
// Scanning uses these tables from now on (null: the loader's own), until
// partitions_reset.
void partitions_use_partition_modules(
	const partition_module_info* const* modules);
void partitions_use_file_system_modules(
	const file_system_module_info* const* modules);

// Deletes every partition and releases the boot devices; the ids start
// again and the loader's own module tables are back. For a new run of the
// loader in the same process.
void partitions_reset();

status_code add_partitions_for(int fd, bool mountFileSystems,
	bool isBootDevice = false);
status_code add_partitions_for(Node* device, bool mountFileSystems,
	bool isBootDevice = false);

extern "C" {

// for partition-map modules
partition_data* create_child_partition(partition_id parentID, int32 index,
	off_t offset, off_t size, partition_id childID);
partition_data* get_child_partition(partition_id id, int32 index);
partition_data* get_parent_partition(partition_id id);
status_code user_memcpy(void* to, const void* from, size_t size);

}

#endif	// KAVRO_BOOT_PARTITIONS_H
