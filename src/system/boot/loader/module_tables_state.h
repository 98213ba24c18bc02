/*
 * The partition-map and file-system module tables that scanning uses
 * (partitions.cpp): the loader's own, unless the host library's tests set
 * others.
 */
#ifndef KAVRO_MODULE_TABLES_STATE_H
#define KAVRO_MODULE_TABLES_STATE_H

#include <boot/partitions.h>

namespace module_tables_state {

extern const partition_module_info* const kPartitionModules[];
extern const file_system_module_info* const kFileSystemModules[];

extern const partition_module_info* const* sPartitionModules;
extern const file_system_module_info* const* sFileSystemModules;

}	// namespace module_tables_state

#endif
