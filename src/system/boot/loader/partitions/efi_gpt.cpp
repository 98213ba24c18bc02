/* The GUID partition table module "partitioning_systems/efi_gpt/v1". */
#include <boot/efi_gpt.h>

#include <new>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

// A child's share of the table it was made from: the table, with one
// reference, and the index of the child's entry in it.
struct entry_cookie {
	EFI::Header*	header;
	uint32			index;
};


bool
multiply(uint64 a, uint64 b, uint64* _result)
{
	return !__builtin_mul_overflow(a, b, _result);
}


// The entry of an earlier child of this table that shares a block with the
// range [offset, offset + size), or -1. A table that names one range twice,
// or ranges that overlap, would otherwise make the same blocks into several
// partitions, and with nested tables their number grows with every level.
int64
overlapped_entry(partition_data* partition, off_t offset, off_t size)
{
	boot::Partition* parent = boot::Partition::FromData(partition);
	NodeList& children = parent->Children();
	for (Node* node = children.First(); node != nullptr;
			node = children.GetNext(node)) {
		boot::Partition* child = static_cast<boot::Partition*>(node);
		if (offset < child->offset + child->size
			&& child->offset < offset + size) {
			const entry_cookie* cookie
				= static_cast<const entry_cookie*>(child->cookie);
			return cookie != nullptr ? (int64)cookie->index : 0;
		}
	}
	return -1;
}


// The table and the entry the child at index came from, as partition_origin
// records them.
void
record_origin(const EFI::Header& header, uint32 index,
	partition_origin& origin)
{
	const efi_table_header& onDisk = header.IsDirty()
		? header.BackupHeader() : header.PrimaryHeader();
	const efi_partition_entry& entry = header.EntryAt(index);

	origin.table = PARTITION_ORIGIN_GPT;
	origin.entry_index = index;
	origin.entry_size = header.EntrySize();
	origin.header_block = onDisk.absolute_block;
	origin.entries_blocks[0] = header.PrimaryHeader().entries_block;
	origin.entries_blocks[1] = header.BackupHeader().entries_block;
	memcpy(origin.type_guid, &entry.partition_type, sizeof(origin.type_guid));
	memcpy(origin.unique_guid, &entry.unique_guid, sizeof(origin.unique_guid));
	static_assert(sizeof(origin.header) == sizeof(efi_table_header), "");
	static_assert(sizeof(origin.entry) == sizeof(efi_partition_entry), "");
	memcpy(origin.header, &onDisk, sizeof(origin.header));
	memcpy(origin.entry, &entry, sizeof(origin.entry));
}


float
efi_gpt_identify_partition(int fd, partition_data* partition, void** _cookie)
{
	if (partition == nullptr || _cookie == nullptr || partition->block_size == 0
		|| partition->size <= 0)
		return -1.0f;

	EFI::Header* header = new(std::nothrow) EFI::Header(fd,
		(partition->size - 1) / partition->block_size, partition->block_size);
	if (header == nullptr)
		return -1.0f;
	if (header->InitCheck() != V_OK) {
		delete header;
		return -1.0f;
	}

	*_cookie = header;
	return header->IsDirty() ? 0.75f : 0.96f;
}


status_code
efi_gpt_scan_partition(int fd, partition_data* partition, void* cookie)
{
	dprintf("efi_gpt_scan_partition(cookie = %p)\n", cookie);

	EFI::Header* header = static_cast<EFI::Header*>(cookie);
	if (partition == nullptr || header == nullptr)
		return V_ERROR;

	partition->status = B_PARTITION_VALID;
	partition->flags |= B_PARTITION_PARTITIONING_SYSTEM;
	header->AcquireReference();
	partition->content_cookie = header;
	partition->content_size = partition->size;

	uint32 blockSize = partition->block_size;
	uint32 childIndex = 0;
	for (uint32 i = 0; i < header->EntryCount(); i++) {
		const efi_partition_entry& entry = header->EntryAt(i);
		if (entry.partition_type == kEmptyGUID)
			continue;

		// the end block is inclusive: the child ends one block after it
		uint64 start, end;
		if (!multiply(entry.end_block + 1, blockSize, &end)
			|| entry.end_block == UINT64_MAX || end > (uint64)partition->size) {
			dprintf("efi_gpt: child partition exceeds existing space (ends at "
				"block %lu)\n", (unsigned long)entry.end_block);
			continue;
		}
		multiply(entry.start_block, blockSize, &start);
		if (start == 0) {
			dprintf("efi_gpt: child partition starts at 0 (recursive entry)\n");
			continue;
		}
		if (entry.start_block > entry.end_block) {
			dprintf("efi_gpt: child partition ends before it starts (%lu > "
				"%lu)\n", (unsigned long)entry.start_block,
				(unsigned long)entry.end_block);
			continue;
		}

		int64 overlapped = overlapped_entry(partition,
			partition->offset + start, end - start);
		if (overlapped >= 0) {
			dprintf("efi_gpt: child partition %u overlaps partition %u, "
				"ignored\n", (unsigned)i, (unsigned)overlapped);
			continue;
		}

		partition_data* child = create_child_partition(partition->id,
			childIndex, partition->offset + start, end - start, -1);
		if (child == nullptr) {
			dprintf("efi_gpt: Creating child at index %u failed\n",
				(unsigned)childIndex);
			return V_ERROR;
		}

		entry_cookie* cookie = new(std::nothrow) entry_cookie;
		if (cookie == nullptr)
			return V_NO_MEMORY;
		header->AcquireReference();
		cookie->header = header;
		cookie->index = i;
		child->cookie = cookie;

		char name[32];
		uint16 units[36];
		memcpy(units, entry.name, sizeof(units));
		to_utf8(units, 36, name, sizeof(name));
		child->name = strdup(name);
		const char* type = get_partition_type(entry.partition_type);
		child->type = type != nullptr ? strdup(type) : nullptr;
		// the child's own reference is the one in its cookie
		child->content_cookie = header;
		record_origin(*header, i, child->origin);
		child->block_size = blockSize;
		childIndex++;
	}

	return V_OK;
}


// The identification's reference: a table that was scanned lives on through
// the references of its partitions.
void
efi_gpt_free_identify_partition_cookie(partition_data* partition,
	void* cookie)
{
	if (cookie != nullptr)
		static_cast<EFI::Header*>(cookie)->ReleaseReference();
}


void
efi_gpt_free_partition_cookie(partition_data* partition)
{
	entry_cookie* cookie = static_cast<entry_cookie*>(partition->cookie);
	partition->cookie = nullptr;
	if (cookie == nullptr)
		return;

	// content_cookie may still name the table without a reference of its
	// own (unless the partition holds a table itself); it goes with it
	if (partition->content_cookie == cookie->header)
		partition->content_cookie = nullptr;
	cookie->header->ReleaseReference();
	delete cookie;
}


void
efi_gpt_free_partition_content_cookie(partition_data* partition)
{
	EFI::Header* header = static_cast<EFI::Header*>(partition->content_cookie);
	if (header != nullptr)
		header->ReleaseReference();
	partition->content_cookie = nullptr;
}

}	// namespace


const EFI::Header*
efi_gpt_partition_table(const boot::Partition* partition, uint32* _entryIndex)
{
	if (partition == nullptr
		|| partition->ParentMapModule() != &gEFIPartitionModule
		|| partition->cookie == nullptr)
		return nullptr;

	const entry_cookie* cookie
		= static_cast<const entry_cookie*>(partition->cookie);
	if (_entryIndex != nullptr)
		*_entryIndex = cookie->index;
	return cookie->header;
}


partition_module_info gEFIPartitionModule = {
	"partitioning_systems/efi_gpt/v1",
	0,
	partition_module_std_ops,

	"gpt",
	"GUID Partition Map",
	0xef098,

	efi_gpt_identify_partition,
	efi_gpt_scan_partition,
	efi_gpt_free_identify_partition_cookie,
	efi_gpt_free_partition_cookie,
	efi_gpt_free_partition_content_cookie,
};
