/*
 * The PC partition map modules: "partitioning_systems/intel/map/v1" (the
 * primary table of a whole device) and "partitioning_systems/intel/extended/v1"
 * (the logical partitions of an extended primary partition). Both work from
 * one parsed map, shared through a reference-counted cookie.
 */
#include <boot/partitions.h>

#include <new>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "PartitionMapParser.h"

using namespace Intel;

namespace {

const char* const kExtendedTypeName = "Intel Extended Partition";
const char* const kMapPrettyName = "Intel Partition Map";
const uint8 kGPTProtectiveType = 0xEE;


void
acquire_map(PartitionMapCookie* map)
{
	__atomic_fetch_add(&map->ref_count, 1, __ATOMIC_SEQ_CST);
}


void
release_map(PartitionMapCookie* map)
{
	if (map != nullptr && __atomic_fetch_sub(&map->ref_count, 1,
			__ATOMIC_SEQ_CST) == 1)
		delete map;
}


// every map the modules parse is a cookie
PartitionMapCookie*
map_of(PrimaryPartition* primary)
{
	return static_cast<PartitionMapCookie*>(primary->Map());
}


// The master boot record in front of a GUID partition table, even when the
// GPT header behind it is damaged: the disk belongs to the GPT module, which
// can still use the backup table.
bool
is_protective_map(PartitionMap& map)
{
	for (int32 i = 0; i < 4; i++) {
		if (map.PrimaryPartitionAt(i)->Type() == kGPTProtectiveType)
			return true;
	}
	return false;
}


char*
type_name_copy(uint8 type)
{
	char buffer[64];
	get_partition_type_string(type, buffer);
	return strdup(buffer);
}


// #pragma mark - the map module


float
pm_identify_partition(int fd, partition_data* partition, void** _cookie)
{
	if (partition == nullptr || _cookie == nullptr || fd < 0)
		return -1.0f;
	if (partition->type != nullptr
		&& strcmp(partition->type, kExtendedTypeName) == 0)
		return -1.0f;
	// only a whole device holds a PC map; asking first spares the parse
	if (get_parent_partition(partition->id) != nullptr)
		return -1.0f;

	PartitionMapCookie* map = new(std::nothrow) PartitionMapCookie;
	if (map == nullptr)
		return -1.0f;

	PartitionMapParser parser(fd, 0, partition->size, partition->block_size);
	if (parser.Parse(nullptr, map) != V_OK || is_protective_map(*map)) {
		delete map;
		return -1.0f;
	}

	*_cookie = map;
	return map->CountNonEmptyPartitions() > 0 ? 0.81f : 0.5f;
}


status_code
pm_scan_partition(int fd, partition_data* partition, void* cookie)
{
	PartitionMapCookie* map = static_cast<PartitionMapCookie*>(cookie);
	if (partition == nullptr || map == nullptr || fd < 0)
		return V_ERROR;

	// every cookie that points into the map holds a reference: the
	// partitions may outlive the one the map was read from
	partition->flags |= B_PARTITION_PARTITIONING_SYSTEM;
	partition->status = B_PARTITION_VALID;
	acquire_map(map);
	partition->content_cookie = map;
	partition->content_size = partition->size;

	int32 index = 0;
	for (int32 i = 0; i < 4; i++) {
		PrimaryPartition* primary = map->PrimaryPartitionAt(i);
		if (primary->IsEmpty())
			continue;

		partition_data* child = create_child_partition(partition->id, index,
			partition->offset + primary->Offset(), primary->Size(), -1);
		if (child == nullptr)
			return V_ERROR;
		index++;

		child->block_size = partition->block_size;
		acquire_map(map);
		child->cookie = primary;

		char parameters[64];
		snprintf(parameters, sizeof(parameters), "type = %u ; active = %d",
			(unsigned)primary->Type(), primary->Active() ? 1 : 0);
		child->type = type_name_copy(primary->Type());
		child->parameters = strdup(parameters);
		if (child->type == nullptr || child->parameters == nullptr)
			return V_NO_MEMORY;
	}
	return V_OK;
}


void
pm_free_identify_partition_cookie(partition_data* partition, void* cookie)
{
	release_map(static_cast<PartitionMapCookie*>(cookie));
}


void
pm_free_partition_cookie(partition_data* partition)
{
	PrimaryPartition* primary = static_cast<PrimaryPartition*>(
		partition->cookie);
	partition->cookie = nullptr;
	if (primary != nullptr)
		release_map(map_of(primary));
}


void
pm_free_partition_content_cookie(partition_data* partition)
{
	release_map(static_cast<PartitionMapCookie*>(partition->content_cookie));
	partition->content_cookie = nullptr;
}


// #pragma mark - the extended partition module


float
ep_identify_partition(int fd, partition_data* partition, void** _cookie)
{
	if (fd < 0 || partition == nullptr || partition->cookie == nullptr
		|| partition->type == nullptr
		|| strcmp(partition->type, kExtendedTypeName) != 0)
		return -1.0f;

	partition_data* parent = get_parent_partition(partition->id);
	if (parent == nullptr || parent->content_type == nullptr
		|| strcmp(parent->content_type, kMapPrettyName) != 0)
		return -1.0f;

	return 0.95f;
}


status_code
ep_scan_partition(int fd, partition_data* partition, void* cookie)
{
	if (fd < 0 || partition == nullptr || partition->cookie == nullptr)
		return V_ERROR;
	partition_data* parent = get_parent_partition(partition->id);
	if (parent == nullptr)
		return V_ERROR;

	PrimaryPartition* primary = static_cast<PrimaryPartition*>(
		partition->cookie);

	PartitionMapCookie* map = map_of(primary);
	partition->flags |= B_PARTITION_PARTITIONING_SYSTEM;
	partition->status = B_PARTITION_VALID;
	partition->content_size = partition->size;
	acquire_map(map);
	partition->content_cookie = primary;

	int32 index = 0;
	for (LogicalPartition* logical = primary->FirstLogicalPartition();
			logical != nullptr; logical = logical->Next()) {
		// a logical partition that the overlap check cut away
		if (logical->IsEmpty())
			continue;

		// logical offsets count from the device that holds the map
		partition_data* child = create_child_partition(partition->id, index,
			parent->offset + logical->Offset(), logical->Size(), -1);
		if (child == nullptr)
			return V_ERROR;
		index++;

		child->block_size = partition->block_size;
		acquire_map(map);
		child->cookie = logical;

		char parameters[96];
		snprintf(parameters, sizeof(parameters),
			"active %s ;\npartition_table_offset %ld ;\n",
			logical->Active() ? "true" : "false",
			(long)logical->PartitionTableOffset());
		child->type = type_name_copy(logical->Type());
		child->parameters = strdup(parameters);
		if (child->type == nullptr || child->parameters == nullptr)
			return V_NO_MEMORY;
	}
	return V_OK;
}


void
ep_free_identify_partition_cookie(partition_data* partition, void* cookie)
{
}


void
ep_free_partition_cookie(partition_data* partition)
{
	LogicalPartition* logical = static_cast<LogicalPartition*>(
		partition->cookie);
	partition->cookie = nullptr;
	if (logical != nullptr)
		release_map(map_of(logical->Primary()));
}


void
ep_free_partition_content_cookie(partition_data* partition)
{
	PrimaryPartition* primary = static_cast<PrimaryPartition*>(
		partition->content_cookie);
	partition->content_cookie = nullptr;
	if (primary != nullptr)
		release_map(map_of(primary));
}

}	// namespace


partition_module_info gIntelPartitionMapModule = {
	"partitioning_systems/intel/map/v1",
	0,
	partition_module_std_ops,

	"intel",
	kMapPrettyName,
	0x6b0d8,

	pm_identify_partition,
	pm_scan_partition,
	pm_free_identify_partition_cookie,
	pm_free_partition_cookie,
	pm_free_partition_content_cookie,
};


partition_module_info gIntelExtendedPartitionModule = {
	"partitioning_systems/intel/extended/v1",
	0,
	partition_module_std_ops,

	"intel_extended",
	"Intel Extended Partition",
	0x6b0d8,

	ep_identify_partition,
	ep_scan_partition,
	ep_free_identify_partition_cookie,
	ep_free_partition_cookie,
	ep_free_partition_content_cookie,
};
