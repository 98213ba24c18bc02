/*
 * A loader environment with disks over image files (the firmware
 * substitute's block I/O under the loader's own EfiDevice), and the partition
 * list as plain values.
 */
#ifndef KAVRO_TESTS_PARTITIONS_SCAN_FIXTURE_H
#define KAVRO_TESTS_PARTITIONS_SCAN_FIXTURE_H

#include <gtest/gtest.h>

#include <boot/partitions.h>

#include <fake_block_io.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "disk_image.h"
#include "test_environment.h"

struct PartitionInfo {
	int64		offset;
	int64		size;
	// "-" when null or empty
	std::string	type;
	std::string	name;
	std::string	content;

	bool operator==(const PartitionInfo& other) const
	{
		return offset == other.offset && size == other.size
			&& type == other.type && name == other.name
			&& content == other.content;
	}
};

std::ostream& operator<<(std::ostream& stream, const PartitionInfo& info);

PartitionInfo partition_info(const boot::Partition* partition);
std::vector<PartitionInfo> partition_list();

class PartitionScanTest : public ::testing::Test {
protected:
	PartitionScanTest();
	void TearDown() override;

	// a disk on SATA port (number of disks so far)
	Node* AddDisk(const std::string& image, uint32 blockSize = 512);
	FakeBlockDevice& Disk(size_t index) { return *fDisks[index]; }

	// the loader's log since the test began
	std::string Log() const;

	TestEnvironment	fEnvironment;
	ImageDirectory	fImages;
	std::vector<std::unique_ptr<FakeBlockDevice>> fDisks;
	std::vector<Node*> fDevices;
};

#endif
