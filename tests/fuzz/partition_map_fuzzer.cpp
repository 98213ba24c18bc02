// A disk scanned with one partition-map module (GPT or the PC map with its
// extended partitions, chosen when the target is built), mounting nothing;
// every partition found is read at its edges.
#include <boot/partitions.h>
#include <boot/platform.h>
#include <fake_memory_disk.h>
#include <host_reset.h>

#include <stdio.h>
#include <stdlib.h>

#include "fuzz_loader.h"

namespace {

#if defined(KAVRO_FUZZ_GPT)
const partition_module_info* const kModules[] = {
	&gEFIPartitionModule, nullptr
};
#elif defined(KAVRO_FUZZ_PCMAP)
const partition_module_info* const kModules[] = {
	&gIntelPartitionMapModule, &gIntelExtendedPartitionModule, nullptr
};
#else
#	error "KAVRO_FUZZ_GPT or KAVRO_FUZZ_PCMAP"
#endif

// Just the terminator, so the scan has no file system to try on what it finds.
const file_system_module_info* const kNoFileSystems[] = { nullptr };

// Only the variable's presence counts: setting it to 0 turns the trace on as well.
const bool kTrace = getenv("KAVRO_FUZZ_TRACE") != nullptr;


// Reads at the start, at the last byte and just past the end, then descends into the children.
// Read results are ignored, since a refused read is a valid outcome for a damaged map.
void
read_edges(boot::Partition* partition)
{
	char buffer[1024];
	off_t size = partition->Size();
	if (kTrace) {
		fprintf(stderr, "partition: offset %lld size %lld type %s\n",
			(long long)partition->offset, (long long)size,
			partition->type != nullptr ? partition->type : "-");
	}
	partition->ReadAt(nullptr, 0, buffer, sizeof(buffer));
	if (size > 0) {
		// Asks for 1024 bytes where one is left, so the request crosses the partition's end. With
		// size 512 the offsets are 511 here and 512 below; a size of 0 would give -1, hence the
		// check.
		partition->ReadAt(nullptr, size - 1, buffer, sizeof(buffer));
		partition->ReadAt(nullptr, size, buffer, 1);
	}
	for (Node* child = partition->Children().Head(); child != nullptr;
			child = partition->Children().GetNext(child))
		read_edges(static_cast<boot::Partition*>(child));
}

}	// namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	FuzzRun run(true, false);
	// Both lists must be in place before add_partitions_for() scans the disk.
	host_set_partition_modules(kModules);
	host_set_file_system_modules(kNoFileSystems);

	FakeDevicePath path;
	path.PciRoot().Pci(0x1F, 2).Sata(0);
	uint32_t blockSize = disk_block_size(data, size);
	std::vector<uint8_t> bytes = disk_with_gpt_checksums(data, size, blockSize);
	// Uses the block size that the checksums were made with, so both agree on where the GPT
	// headers lie. The disk is declared after the run and is thus destroyed first, which is why
	// Finish() is called explicitly below.
	FakeMemoryDisk disk(run.Firmware(), bytes.data(), bytes.size(), path,
		blockSize);
	fake_set_loaded_image_device(run.Firmware(), disk.Handle());

	if (platform_add_boot_device(run.Args(), &gBootDevices) == V_OK
		&& add_partitions_for(gBootDevices.First(), false, true) == V_OK) {
		// Nested partitions are reached through the recursion in read_edges().
		for (boot::Partition* partition = gPartitions.First();
				partition != nullptr; partition = gPartitions.GetNext(partition))
			read_edges(partition);
	}

	run.Finish();
	return 0;
}
