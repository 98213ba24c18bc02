/*
 * Reading a large file out of a compressed system package through the
 * package file system (a packaged YFS volume written by mkyfs, mounted as
 * the boot volume), next to inflating the package's own chunks straight
 * with zlib into buffers of the same size, and the bytes read from the
 * device per byte delivered.
 *
 * Meaningful numbers come from a build without sanitizers:
 *   cmake -S . -B build-bench -DKAVRO_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release
 *   build-bench/tests/package/package_read_benchmark
 */
#include <boot/BootVolume.h>
#include <boot/vfs.h>
#include <loader_libc.h>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string.h>

#include <string>
#include <vector>

#include "kpar_builder.h"
#include "node_path.h"
#include "test_environment.h"
#include "yfs_fixture.h"
#include "yfs_volume.h"

using namespace kpar_test;

namespace {

const size_t kFileSize = 32 << 20;
const size_t kChunkSize = 65536;

struct BenchPackage {
	std::string				image;
	Bytes					package;
	HeapLayout				layout;
	std::vector<uint64_t>	chunkOffsets;	// in the package file
};


// compressible about 3:1, like a kernel or a driver
Bytes
file_content()
{
	Bytes content(kFileSize, '\0');
	uint32_t state = 99;
	for (size_t i = 0; i < kFileSize; i++) {
		state = state * 1103515245 + 12345;
		content[i] = (i / 512) % 3 == 0 ? (char)(state >> 24)
			: "boot loader kernel "[(state >> 16) % 19];
	}
	return content;
}


const BenchPackage&
bench_package()
{
	static BenchPackage sPackage;
	if (!sPackage.image.empty())
		return sPackage;

	static YfsScratch sScratch;
	sPackage.package = assemble(make_package({
		Entry::File("big", file_content()) }), 6, &sPackage.layout);
	uint64_t offset = kHeaderSize;
	for (uint64_t size : sPackage.layout.storedSizes) {
		sPackage.chunkOffsets.push_back(offset);
		offset += size;
	}

	std::string tree = sScratch.Join("tree");
	std::string output;
	if (!host_put_directory(tree) || !host_put_directory(tree + "/system")
		|| !host_put_directory(tree + "/system/packages")
		|| !host_put_file(tree + "/system/packages/kavro.kpar",
			sPackage.package)
		|| host_mkyfs("--block-size 4096 " + sScratch.Join("image") + " "
			+ tree, &output) != 0) {
		boot_fprintf(boot_stderr, "mkyfs failed: %s\n", output.c_str());
		abort();
	}
	sPackage.image = sScratch.Join("image");
	return sPackage;
}


void BM_PackageFileSystemRead(benchmark::State& state)
{
	const BenchPackage& package = bench_package();
	const size_t bufferSize = (size_t)state.range(0);
	TestEnvironment environment;
	MountedYfs yfs(package.image);
	BootVolume volume;
	if (yfs.Status() != V_OK || volume.SetTo(yfs.Root()) != V_OK
		|| !volume.IsPackaged()) {
		state.SkipWithError("cannot mount the package");
		return;
	}
	Node* file = find_node(volume.SystemDirectory(), "big");
	void* cookie;
	if (file == nullptr || file->Open(&cookie, BOOT_O_RDONLY) != V_OK) {
		state.SkipWithError("no file");
		return;
	}

	std::vector<uint8_t> buffer(bufferSize);
	double deviceBytes = 0;
	for (auto _ : state) {
		yfs.Disk().ResetCounts();
		for (size_t pos = 0; pos < kFileSize; pos += bufferSize) {
			if (file->ReadAt(cookie, pos, buffer.data(), bufferSize) <= 0) {
				state.SkipWithError("read failed");
				break;
			}
		}
		deviceBytes = (double)yfs.Disk().BytesRead();
		benchmark::DoNotOptimize(buffer.data());
	}
	file->Close(cookie);
	file->Release();
	state.SetBytesProcessed((int64_t)state.iterations() * kFileSize);
	state.counters["device_bytes_per_byte"] = deviceBytes / kFileSize;
}


// The package's chunks inflated with zlib, each straight into its place in
// a buffer of the same size as above.
void BM_RawInflate(benchmark::State& state)
{
	const BenchPackage& package = bench_package();
	const size_t bufferSize = (size_t)state.range(0);
	std::vector<uint8_t> buffer(bufferSize);
	const Bytes& file = package.package;
	const size_t fileChunks = kFileSize / kChunkSize;
	for (auto _ : state) {
		for (size_t chunk = 0; chunk < fileChunks; chunk++) {
			uint8_t* target = buffer.data() + (chunk * kChunkSize) % bufferSize;
			uLongf size = kChunkSize;
			uint64_t stored = package.layout.storedSizes[chunk];
			const Bytef* source
				= (const Bytef*)file.data() + package.chunkOffsets[chunk];
			if (stored == kChunkSize) {
				memcpy(target, source, kChunkSize);
			} else if (uncompress(target, &size, source, stored) != Z_OK) {
				state.SkipWithError("inflate failed");
				break;
			}
		}
		benchmark::DoNotOptimize(buffer.data());
	}
	state.SetBytesProcessed((int64_t)state.iterations() * kFileSize);
	state.counters["device_bytes_per_byte"] = (double)(package.chunkOffsets
		[fileChunks - 1] + package.layout.storedSizes[fileChunks - 1]
		- kHeaderSize) / kFileSize;
}

}	// namespace


// buffer size
BENCHMARK(BM_PackageFileSystemRead)->ArgName("buffer")->Arg(65536)
	->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawInflate)->ArgName("buffer")->Arg(65536)->Arg(1 << 20)
	->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
