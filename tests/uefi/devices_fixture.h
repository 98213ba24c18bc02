/*
 * A small machine for the boot device tests: disks over image files made by
 * sgdisk and sfdisk, attached to the firmware substitute with the device
 * paths a PC firmware gives them, and the loader's image on one of them.
 */
#ifndef KAVRO_TESTS_UEFI_DEVICES_FIXTURE_H
#define KAVRO_TESTS_UEFI_DEVICES_FIXTURE_H

#include <boot/partitions.h>
#include <host_reset.h>
#include <gtest/gtest.h>
#include <loader_libc.h>
#include <boot/stage2_args.h>
#include <devices.h>
#include <fake_block_io.h>
#include <fixture_commands.h>
#include <host_io.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "test_environment.h"

const char* const kSystemType = "59465331-3BA3-10F1-802A-4B6176726F21";
const int64 kMiB = 1024 * 1024;


class DevicesTest : public ::testing::Test {
protected:
	DevicesTest()
	{
		char* path = host_make_temp_dir("kavro-devices");
		fDirectory = path != nullptr ? path : "";
		host_free(path);
	}

	~DevicesTest() override
	{
		if (!fDirectory.empty())
			host_remove_tree(fDirectory.c_str());
	}

	void TearDown() override
	{
		// the loader's own references keep what it still uses
		for (Node* node : fNodes)
			node->Release();
		fNodes.clear();
		fEnvironment.Restart();
	}

	std::string Path(const std::string& name) const
	{
		return fDirectory + "/" + name;
	}

	bool Run(const std::string& command)
	{
		char* output = nullptr;
		int status = host_run((command + " 2>&1").c_str(), &output);
		std::string text = output != nullptr ? output : "";
		host_free(output);
		EXPECT_EQ(status, 0) << command << "\n" << text;
		return status == 0;
	}

	// 64 MiB: an ESP at 1 MiB, a partition of the system's type, a Linux one
	std::string MakeGPTDisk(const std::string& name)
	{
		EXPECT_TRUE(host_have_tool("sgdisk")) << "sgdisk is not installed";
		std::string image = Path(name);
		Run("truncate -s 64M '" + image + "'");
		Run("sgdisk -o -n 1:2048:18431 -t 1:EF00 -n 2:18432:51199 -t 2:"
			+ std::string(kSystemType) + " -n 3:51200:59391 -t 3:8300 '"
			+ image + "'");
		return image;
	}

	// 32 MiB: a primary FAT partition and a logical Linux one
	std::string MakeMBRDisk(const std::string& name)
	{
		EXPECT_TRUE(host_have_tool("sfdisk")) << "sfdisk is not installed";
		std::string image = Path(name);
		Run("truncate -s 32M '" + image + "'");
		Run("printf 'label: dos\\nstart=2048, size=8192, type=c\\n"
			"start=10240, size=20480, type=5\\nstart=12288, size=4096, "
			"type=83\\n' | sfdisk '" + image + "'");
		return image;
	}

	static FakeDevicePath SataPath(uint16 port)
	{
		FakeDevicePath path;
		path.PciRoot().Pci(0x1F, 2).Sata(port);
		return path;
	}

	FakeBlockDevice& AddDisk(const std::string& image, uint16 port)
	{
		fDisks.push_back(std::make_unique<FakeBlockDevice>(
			fEnvironment.Firmware(), image, SataPath(port)));
		EXPECT_TRUE(fDisks.back()->IsOpen());
		return *fDisks.back();
	}

	// a partition handle of a disk, as the firmware makes one per partition
	FakeBlockDevice& AddPartitionHandle(const std::string& image, uint16 port,
		uint32 number, uint64 startBlock, uint64 blockCount)
	{
		FakeDevicePath path = SataPath(port);
		path.HardDrive(number, startBlock, blockCount);
		fDisks.push_back(std::make_unique<FakeBlockDevice>(
			fEnvironment.Firmware(), image, path, 512, startBlock * 512,
			blockCount * 512));
		return *fDisks.back();
	}

	// a GPT disk on port 0 with the loader's image on its ESP
	FakeBlockDevice& AddBootDisk(const std::string& image)
	{
		FakeBlockDevice& disk = AddDisk(image, 0);
		FakeBlockDevice& esp = AddPartitionHandle(image, 0, 1, 2048, 16384);
		fake_set_loaded_image_device(fEnvironment.Firmware(), esp.Handle());
		return disk;
	}

	EfiDevice* DeviceFor(FakeBlockDevice& disk)
	{
		EfiDevice* device = new EfiDevice(disk.BlockIO(), disk.DevicePath());
		fNodes.push_back(device);
		return device;
	}

	static bool SamePath(const EFI_DEVICE_PATH* a, EFI_DEVICE_PATH* b)
	{
		return efi_device_path_compare(a, b, false);
	}

	std::vector<uint8> FileBytes(const std::string& image, uint64 offset,
		size_t size)
	{
		std::vector<uint8> bytes(size);
		int fd = host_file_open(image.c_str(), 0);
		int64 bytesRead = host_file_pread(fd, bytes.data(), size, offset);
		host_file_close(fd);
		bytes.resize(bytesRead > 0 ? bytesRead : 0);
		return bytes;
	}

	TestEnvironment	fEnvironment;
	stage2_args		fArgs = {};
	std::string		fDirectory;
	std::vector<std::unique_ptr<FakeBlockDevice>> fDisks;
	std::vector<Node*> fNodes;
};

#endif
