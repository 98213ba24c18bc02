/* Reads a PC partition map (primary table and extended chains). */
#ifndef KAVRO_PARTITIONS_PARTITION_MAP_PARSER_H
#define KAVRO_PARTITIONS_PARTITION_MAP_PARSER_H

#include "PartitionMap.h"

namespace Intel {

class PartitionMapParser {
public:
							PartitionMapParser(int deviceFD,
								off_t sessionOffset, off_t sessionSize,
								uint32 blockSize);
							~PartitionMapParser();

	// a null block: read sector 0 of the session
	status_code				Parse(const uint8* block, PartitionMap* map);

private:
	status_code				_ParsePrimary(const partition_table* table,
								bool& hadToFitSize);
	status_code				_ParseExtended(PrimaryPartition* primary,
								off_t offset);
	status_code				_ReadPartitionTable(off_t offset,
								partition_table* table = nullptr);

	int						fDeviceFD;
	uint32					fBlockSize;
	off_t					fSessionOffset;
	off_t					fSessionSize;
	partition_table*		fPartitionTable;
	PartitionMap*			fMap;
};

}	// namespace Intel

#endif
