/*
 * Partition scanning and mounting: a device becomes a tree of partitions, the
 * best partition-map module creates the children, and partitions that no map
 * claims are offered to the file-system modules.
 */
#include <boot/BootVolume.h>
#include <boot/partitions.h>

#include <boot/platform.h>
#include <errno.h>
#include <fcntl.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <support/KMessage.h>
#include <unistd.h>


using boot::Partition;

boot::PartitionList gPartitions;
NodeList gBootDevices;

namespace {

// Maps inside maps (a GPT inside a GPT partition ...) are followed this deep;
// a deeper partition is only offered to the file systems. A crafted disk
// could otherwise nest tables until the loader's stack runs out.
const int32 kMaxPartitionNesting = 8;

// The partitions one device scan may create, at all levels together. Depth
// alone bounds nothing useful: F entries per table give F + F^2 + ... + F^8
// partitions, and every partition costs an identification by each module
// (GPT reads up to 4 MiB of entries), file-system probes, heap memory and a
// place in the lists that id lookups and the boot-partition pass walk.
// Real disks stay far below: a GPT usually has 128 entries, a PC map at
// most 4 primaries and 128 logical partitions, and other systems refuse
// more than 256 partitions per disk.
const int32 kMaxPartitionsPerDevice = 1024;

partition_id sIdCounter = 0;

const partition_module_info* const kPartitionModules[] = {
	&gEFIPartitionModule,
	&gIntelPartitionMapModule,
	&gIntelExtendedPartitionModule,
	nullptr
};

const file_system_module_info* const kFileSystemModules[] = {
#ifdef KAVRO_HAVE_YFS
	&gYFSFileSystemModule,
#endif
#ifdef KAVRO_HAVE_DOSFS
	&gFATFileSystemModule,
#endif
#ifdef KAVRO_HAVE_TARFS
	&gTarFileSystemModule,
#endif
	nullptr
};

// the tables scanning uses: the loader's own, unless a host program set
// others
const partition_module_info* const* sPartitionModules = kPartitionModules;
const file_system_module_info* const* sFileSystemModules = kFileSystemModules;


bool
booted_from_image()
{
	return gBootVolume.GetBool("booted from image", false);
}


const file_system_module_info*
tar_file_system_module()
{
	for (int32 i = 0; sFileSystemModules[i] != nullptr; i++) {
		if (strcmp(sFileSystemModules[i]->module_name,
				"file_systems/tarfs/v1") == 0)
			return sFileSystemModules[i];
	}
	return nullptr;
}


Partition*
lookup_in_children(partition_id id, NodeList& list)
{
	for (Node* node = list.First(); node != nullptr; node = list.GetNext(node)) {
		Partition* partition = static_cast<Partition*>(node);
		if (partition->id == id)
			return partition;
		Partition* child = lookup_in_children(id, partition->Children());
		if (child != nullptr)
			return child;
	}
	return nullptr;
}

}	// namespace


const partition_module_info* const*
partition_modules()
{
	return sPartitionModules;
}


const file_system_module_info* const*
file_system_modules()
{
	return sFileSystemModules;
}


void
partitions_use_partition_modules(const partition_module_info* const* modules)
{
	sPartitionModules = modules != nullptr ? modules : kPartitionModules;
}


void
partitions_use_file_system_modules(
	const file_system_module_info* const* modules)
{
	sFileSystemModules = modules != nullptr ? modules : kFileSystemModules;
}


void
partitions_reset()
{
	while (Partition* partition = gPartitions.RemoveHead())
		delete partition;
	while (Node* device = gBootDevices.RemoveHead())
		device->Release();
	sIdCounter = 0;
	sPartitionModules = kPartitionModules;
	sFileSystemModules = kFileSystemModules;
}


status_code
partition_module_std_ops(int32 op, ...)
{
	switch (op) {
		case B_MODULE_INIT:
		case B_MODULE_UNINIT:
			return V_OK;
	}
	return V_ERROR;
}


namespace boot {


Partition::Partition(int fd)
	:
	Partition(new(std::nothrow) CachedDevice(get_node_from(fd)), false)
{
}


Partition::Partition(CachedDevice* device, bool acquire)
	:
	fDevice(device),
	fChildren(),
	fParent(nullptr),
	fIsFileSystem(false),
	fIsPartitioningSystem(false),
	fMapsIdentified(false),
	fModuleName(nullptr),
	fMapModule(nullptr),
	fParentMapModule(nullptr),
	fPartitionsCreated(0)
{
	dprintf("%p Partition::Partition\n", this);

	memset(static_cast<partition_data*>(this), 0, sizeof(partition_data));
	id = __atomic_fetch_add(&sIdCounter, 1, __ATOMIC_SEQ_CST);

	if (fDevice != nullptr && acquire)
		fDevice->Acquire();
	if (fDevice != nullptr && fDevice->InitCheck() != V_OK) {
		fDevice->Release();
		fDevice = nullptr;
	}
}


Partition::~Partition()
{
	dprintf("%p Partition::~Partition\n", this);

	for (Partition* partition = gPartitions.First(); partition != nullptr;
			partition = gPartitions.GetNext(partition)) {
		if (partition->fParent == this)
			partition->fParent = nullptr;
	}

	// What the map modules keep for this partition: the data of the map on
	// it, and its share of the map it is an entry of (which may outlive the
	// partition that held that map).
	if (fMapModule != nullptr
		&& fMapModule->free_partition_content_cookie != nullptr)
		fMapModule->free_partition_content_cookie(this);
	if (fParentMapModule != nullptr
		&& fParentMapModule->free_partition_cookie != nullptr)
		fParentMapModule->free_partition_cookie(this);

	// the strings are heap copies made by the map modules
	free(name);
	free(content_name);
	free(type);
	free(parameters);
	free(content_parameters);

	if (fDevice != nullptr)
		fDevice->Release();
}


// Cuts a transfer so that it ends at the partition's end: V_BAD_VALUE for a
// negative position, 0 at or past the end, else the (cut) size.
ssize_t
Partition::_LimitTransfer(off_t position, size_t& bufferSize) const
{
	if (position < 0)
		return V_BAD_VALUE;
	if (position >= this->size)
		return 0;
	if (bufferSize > (uint64)(this->size - position))
		bufferSize = this->size - position;
	return bufferSize;
}


ssize_t
Partition::ReadAt(void* cookie, off_t position, void* buffer,
	size_t bufferSize)
{
	ssize_t limit = _LimitTransfer(position, bufferSize);
	if (limit <= 0)
		return limit;

	if (fDevice == nullptr)
		return V_FILE_ERROR;
	return fDevice->ReadAt(nullptr, offset + position, buffer, bufferSize);
}


ssize_t
Partition::ReadStraight(off_t position, void* buffer, size_t bufferSize)
{
	ssize_t limit = _LimitTransfer(position, bufferSize);
	if (limit <= 0)
		return limit;

	if (fDevice == nullptr)
		return V_FILE_ERROR;
	return fDevice->ReadStraight(offset + position, buffer, bufferSize);
}


ssize_t
Partition::WriteAt(void* cookie, off_t position, const void* buffer,
	size_t bufferSize)
{
	ssize_t limit = _LimitTransfer(position, bufferSize);
	if (limit <= 0)
		return limit;

	if (fDevice == nullptr)
		return V_FILE_ERROR;
	return fDevice->WriteAt(nullptr, offset + position, buffer, bufferSize);
}


int32
Partition::Type() const
{
	// the device's, also for a child
	if (fDevice == nullptr)
		return Node::Type();
	return fDevice->Type();
}


off_t
Partition::Size() const
{
	// the partition's own extent: reads are cut there as well
	return this->size;
}


void
Partition::SetParent(Partition* parent)
{
	dprintf("%p Partition::SetParent %p\n", this, parent);
	fParent = parent;
}


Partition*
Partition::AddChild()
{
	Partition* root = _ScanRoot();
	if (root->fPartitionsCreated >= kMaxPartitionsPerDevice)
		return nullptr;

	Partition* child = new(std::nothrow) Partition(fDevice, true);
	dprintf("%p Partition::AddChild %p\n", this, child);
	if (child == nullptr)
		return nullptr;

	root->fPartitionsCreated++;
	child->SetParent(this);
	child_count++;
	fChildren.Add(child);
	return child;
}


bool
Partition::PartitionLimitReached()
{
	return _ScanRoot()->fPartitionsCreated >= kMaxPartitionsPerDevice;
}


int32
Partition::_Nesting() const
{
	int32 nesting = 0;
	for (Partition* ancestor = fParent; ancestor != nullptr;
			ancestor = ancestor->fParent)
		nesting++;
	return nesting;
}


// The partition the running scan started from: the whole device. Parents
// live until the scan of their device is over.
Partition*
Partition::_ScanRoot()
{
	Partition* root = this;
	while (root->fParent != nullptr)
		root = root->fParent;
	return root;
}


void
Partition::_DeleteChildren()
{
	while (Node* child = fChildren.RemoveHead())
		delete static_cast<Partition*>(child);
}


Partition*
Partition::Lookup(partition_id id, PartitionList* list)
{
	if (list == nullptr)
		list = &gPartitions;

	for (Partition* partition = list->First(); partition != nullptr;
			partition = list->GetNext(partition)) {
		if (partition->id == id)
			return partition;
		Partition* child = lookup_in_children(id, partition->fChildren);
		if (child != nullptr)
			return child;
	}
	return nullptr;
}


status_code
Partition::_Mount(const file_system_module_info* module,
	Directory** _fileSystem)
{
	dprintf("%p Partition::_Mount check for file_system: %s\n", this,
		module->pretty_name);

	Directory* fileSystem;
	if (module->get_file_system(this, &fileSystem) != V_OK)
		return V_BAD_VALUE;

	status_code status = gRoot->AddVolume(fileSystem, this);
	if (status != V_OK) {
		fileSystem->Release();
		return status;
	}

	// gRoot keeps its own reference; the caller gets the module's
	if (_fileSystem != nullptr)
		*_fileSystem = fileSystem;
	else
		fileSystem->Release();

	fModuleName = module->module_name;
	content_type = module->pretty_name;
	fIsFileSystem = true;
	return V_OK;
}


status_code
Partition::Mount(Directory** _fileSystem, bool isBootDevice)
{
	if (isBootDevice && booted_from_image()) {
		const file_system_module_info* tar = tar_file_system_module();
		if (tar == nullptr)
			return V_ENTRY_NOT_FOUND;
		return _Mount(tar, _fileSystem);
	}

	for (int32 i = 0; sFileSystemModules[i] != nullptr; i++) {
		if (_Mount(sFileSystemModules[i], _fileSystem) == V_OK)
			return V_OK;
	}
	return V_ENTRY_NOT_FOUND;
}


status_code
Partition::Scan(bool mountFileSystems, bool isBootDevice)
{
	dprintf("%p Partition::Scan()\n", this);

	if (isBootDevice && booted_from_image())
		return V_ENTRY_NOT_FOUND;

	// a map's children were dealt with when it was scanned
	if (fIsPartitioningSystem)
		return V_OK;

	// mount_file_systems scans again what a boot-device pass left. The maps
	// would answer as before, but for a partition whose parent has gone
	// the nesting, the whole-device rule and the device's partition limit
	// would start afresh: so the maps are asked once.
	if (fMapsIdentified) {
		if (mountFileSystems)
			return Mount(nullptr, false);
		return V_ENTRY_NOT_FOUND;
	}
	fMapsIdentified = true;
	int32 nesting = _Nesting();

	// the best partition map; ties go to the earlier module
	const partition_module_info* bestModule = nullptr;
	void* bestCookie = nullptr;
	float bestPriority = -1.0f;

	for (int32 i = 0; nesting < kMaxPartitionNesting
			&& sPartitionModules[i] != nullptr; i++) {
		const partition_module_info* module = sPartitionModules[i];
		int fd = open_node(this, O_RDONLY);
		if (fd < 0)
			continue;

		dprintf("check for partitioning_system: %s\n", module->pretty_name);

		void* cookie = nullptr;
		float priority = module->identify_partition(fd, this, &cookie);
		if (priority < 0.0f) {
			close(fd);
			continue;
		}

		dprintf("  priority: %d\n", (int)(priority * 1000));

		if (priority <= bestPriority) {
			module->free_identify_partition_cookie(this, cookie);
		} else {
			if (bestModule != nullptr)
				bestModule->free_identify_partition_cookie(this, bestCookie);
			bestModule = module;
			bestCookie = cookie;
			bestPriority = priority;
		}
		close(fd);
	}

	// the best file system; 0.0 counts as no answer
	float bestFileSystemPriority = -1.0f;
	for (int32 i = 0; sFileSystemModules[i] != nullptr; i++) {
		const file_system_module_info* module = sFileSystemModules[i];
		if (module->identify_file_system == nullptr)
			continue;
		float priority = module->identify_file_system(this);
		if (priority <= 0.0f)
			continue;
		if (priority > bestFileSystemPriority)
			bestFileSystemPriority = priority;
	}

	if (bestModule == nullptr || bestPriority < bestFileSystemPriority) {
		if (bestModule != nullptr)
			bestModule->free_identify_partition_cookie(this, bestCookie);
		if (mountFileSystems)
			return Mount(nullptr, false);
		return V_ENTRY_NOT_FOUND;
	}

	int fd = open_node(this, O_RDONLY);
	if (fd < 0) {
		bestModule->free_identify_partition_cookie(this, bestCookie);
		return fd;
	}

	status_code status = bestModule->scan_partition(fd, this, bestCookie);
	bestModule->free_identify_partition_cookie(this, bestCookie);

	// whatever the scan left in the cookies, also when it failed, is the
	// module's to give back
	fMapModule = bestModule;
	for (Node* node = fChildren.First(); node != nullptr;
			node = fChildren.GetNext(node))
		static_cast<Partition*>(node)->fParentMapModule = bestModule;

	// Once the device has all the partitions it may have, creating a child
	// fails: the map keeps the children made so far.
	if (status != V_OK && PartitionLimitReached()) {
		dprintf("%p Partition::Scan(): %d partitions on the device, the rest "
			"of the map is left out\n", this, (int)kMaxPartitionsPerDevice);
		status = V_OK;
	}

	if (status != V_OK) {
		dprintf("Partitioning module `%s' recognized the partition, but "
			"failed to scan it\n", bestModule->pretty_name);
		_DeleteChildren();
		if (bestModule->free_partition_content_cookie != nullptr)
			bestModule->free_partition_content_cookie(this);
		fMapModule = nullptr;
		child_count = 0;
		close(fd);
		return status;
	}

	fIsPartitioningSystem = true;
	content_type = bestModule->pretty_name;
	flags |= B_PARTITION_PARTITIONING_SYSTEM;

	Node* node = fChildren.First();
	while (node != nullptr) {
		Partition* child = static_cast<Partition*>(node);
		node = fChildren.GetNext(node);

		dprintf("%p Partition::Scan(): scan child %p (start = %ld, size = %ld, "
			"parent = %p)!\n", this, child, (long)child->offset,
			(long)child->size, child->Parent());

		child->Scan(mountFileSystems, false);

		if (!mountFileSystems || child->IsFileSystem()) {
			fChildren.Remove(child);
			gPartitions.Add(child);
		}
	}

	// what is left holds nothing the loader can use
	_DeleteChildren();

	fModuleName = bestModule->name;
	close(fd);
	return V_OK;
}


}	// namespace boot


// #pragma mark - entry points


status_code
add_partitions_for(int fd, bool mountFileSystems, bool isBootDevice)
{
	dprintf("add_partitions_for(fd = %d, mountFS = %s)\n", fd,
		mountFileSystems ? "yes" : "no");

	Partition* partition = new(std::nothrow) Partition(fd);
	if (partition == nullptr)
		return V_NO_MEMORY;

	// the whole device
	struct stat stat;
	partition->block_size = 512;
	partition->size = fstat(fd, &stat) == 0 ? stat.st_size : 0;

	gPartitions.Add(partition);

	status_code status = partition->Scan(mountFileSystems, isBootDevice);

	if (status == V_OK && partition->IsFileSystem())
		return V_OK;

	if (partition->IsPartitioningSystem() || mountFileSystems) {
		gPartitions.Remove(partition);
		delete partition;
	}
	return V_OK;
}


status_code
add_partitions_for(Node* device, bool mountFileSystems, bool isBootDevice)
{
	dprintf("add_partitions_for(%p, mountFS = %s)\n", device,
		mountFileSystems ? "yes" : "no");

	int fd = open_node(device, O_RDONLY);
	if (fd < 0)
		return fd;

	status_code status = add_partitions_for(fd, mountFileSystems,
		isBootDevice);
	if (status != V_OK)
		dprintf("add_partitions_for(%d) failed: %x\n", fd, (unsigned)status);

	close(fd);
	return V_OK;
}


// #pragma mark - services for modules


partition_data*
create_child_partition(partition_id parentID, int32 index, off_t offset,
	off_t size, partition_id childID)
{
	Partition* parent = Partition::Lookup(parentID);
	if (parent == nullptr) {
		dprintf("creating partition failed: could not find partition.\n");
		return nullptr;
	}

	Partition* child = parent->AddChild();
	if (child == nullptr) {
		if (parent->PartitionLimitReached())
			dprintf("creating partition failed: too many partitions\n");
		else
			dprintf("creating partition failed: no memory\n");
		return nullptr;
	}

	child->offset = offset;
	child->size = size;

	dprintf("new child partition!\n");
	return child;
}


partition_data*
get_child_partition(partition_id id, int32 index)
{
	dprintf("get_child_partition(id = %d, index = %d)\n", (int)id,
		(int)index);
	return nullptr;
}


partition_data*
get_parent_partition(partition_id id)
{
	Partition* partition = Partition::Lookup(id);
	if (partition == nullptr) {
		dprintf("could not find parent partition.\n");
		return nullptr;
	}
	return partition->Parent();
}


status_code
user_memcpy(void* to, const void* from, size_t size)
{
	memcpy(to, from, size);
	return V_OK;
}
