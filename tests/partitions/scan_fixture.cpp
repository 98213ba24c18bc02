/*
 * Builds disks for the partition tests and turns what the loader found into values that can be
 * compared. AddDisk() puts a firmware block device over an image file and a loader device on top
 * of it; the test passes that device to the scan and reads gPartitions through partition_list().
 * fDisks owns the firmware side, while fDevices holds references that TearDown() releases before
 * it restarts the environment.
 */
#include "scan_fixture.h"
#include <host_reset.h>
#include <gtest/gtest.h>
#include <loader_libc.h>

#include <boot/debug.h>
#include <unistd.h>

#include <devices.h>


// Lets a failed comparison print the partitions in readable form.
std::ostream&
operator<<(std::ostream& stream, const PartitionInfo& info)
{
	return stream << "{offset=" << info.offset << " size=" << info.size
		<< " type=" << info.type << " name=" << info.name << " content="
		<< info.content << "}";
}


PartitionInfo
partition_info(const boot::Partition* partition)
{
	auto text = [](const char* value) {
		return std::string(value != nullptr && value[0] != '\0' ? value : "-");
	};
	return PartitionInfo{ partition->offset, partition->size,
		text(partition->type), text(partition->name),
		text(partition->content_type) };
}


std::vector<PartitionInfo>
partition_list()
{
	std::vector<PartitionInfo> list;
	for (boot::Partition* partition = gPartitions.First(); partition != nullptr;
			partition = gPartitions.GetNext(partition))
		list.push_back(partition_info(partition));
	return list;
}


PartitionScanTest::PartitionScanTest()
{
	serial_init();
	serial_enable();
	// Drops earlier serial output, so Log() starts with this test.
	fEnvironment.Firmware().ClearSerial();
}


void
PartitionScanTest::TearDown()
{
	// before the heap goes: the partitions' strings live in it
	// the loader's own references keep what it still uses
	for (Node* device : fDevices)
		device->Release();
	fDevices.clear();
	fEnvironment.Restart();
	serial_disable();
}


Node*
PartitionScanTest::AddDisk(const std::string& image, uint32 blockSize)
{
	FakeDevicePath path;
	// The port is the number of disks before this one, which gives each added disk its own device
	// path.
	path.PciRoot().Pci(0x1F, 2).Sata((uint16)fDisks.size());
	fDisks.push_back(std::make_unique<FakeBlockDevice>(fEnvironment.Firmware(),
		image, path, blockSize));
	EXPECT_TRUE(fDisks.back()->IsOpen()) << image;
	EfiDevice* device = new EfiDevice(fDisks.back()->BlockIO(),
		fDisks.back()->DevicePath());
	fDevices.push_back(device);
	return device;
}


std::string
PartitionScanTest::Log() const
{
	std::string log;
	for (char c : const_cast<TestEnvironment&>(fEnvironment).Firmware()
			.SerialOutput()) {
		// Carriage returns are dropped so that tests can search for lines ending in a plain "\n".
		if (c != '\r')
			log += c;
	}
	return log;
}
