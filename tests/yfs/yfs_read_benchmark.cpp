/*
 * Read throughput of the loader's YFS module on a large file, next to the
 * raw reads of the same bytes (the file's runs, one read each) from the
 * image file, and the device reads the module needs per file (a fresh node:
 * at most one per run and one per array block).
 *
 * Meaningful numbers come from a build without sanitizers:
 *   cmake -S . -B build-bench -DKAVRO_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release
 *   build-bench/tests/yfs/yfs_read_benchmark
 */
#include <loader_libc.h>
#include <boot/vfs.h>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_io.h"
#include "test_environment.h"
#include "yfs_fixture.h"
#include "yfs_volume.h"

namespace {

const uint64_t kFileSize = 32 << 20;
const uint32_t kBlockSize = 4096;

// One image per run length (0: no fragmentation), made once.
struct BenchImage {
	std::string	path;
	YfsLayout	layout;
};


YfsScratch& scratch()
{
	static YfsScratch sScratch;
	return sScratch;
}


const BenchImage& image_for(int runLength)
{
	static std::map<int, BenchImage> sImages;
	auto found = sImages.find(runLength);
	if (found != sImages.end())
		return found->second;

	BenchImage& image = sImages[runLength];
	std::string name = "image-" + std::to_string(runLength);
	image.path = scratch().Join(name);
	std::string description = scratch().Join("description");
	host_put_file(description, "file big " + std::to_string(kFileSize) + " 1\n");
	std::string options = "--block-size " + std::to_string(kBlockSize)
		+ " --map " + image.path + ".map";
	if (runLength > 0)
		options += " --fragment " + std::to_string(runLength);
	std::string output;
	if (host_mkyfs(options + " " + image.path + " " + description, &output) != 0
		|| !host_read_layout(image.path + ".map", &image.layout)) {
		boot_fprintf(boot_stderr, "mkyfs failed: %s\n", output.c_str());
		abort();
	}
	return image;
}


// indirect and double-indirect array blocks of the file
double array_blocks(const BenchImage& image)
{
	double count = 0;
	for (const YfsLayout::Array& array : image.layout.arrays)
		count += array.path == "/big";
	return count;
}


void BM_LoaderRead(benchmark::State& state)
{
	const BenchImage& image = image_for((int)state.range(0));
	const size_t chunk = (size_t)state.range(1);
	TestEnvironment environment;
	MountedYfs volume(image.path);
	Node* file = volume.Find("big");
	if (volume.Status() != V_OK || file == nullptr) {
		state.SkipWithError("cannot mount the image");
		return;
	}

	std::vector<uint8_t> buffer(chunk);
	uint64 reads = 0;
	for (auto _ : state) {
		volume.Disk().ResetCounts();
		for (off_t pos = 0; pos < (off_t)kFileSize; pos += chunk) {
			ssize_t bytes = file->ReadAt(nullptr, pos, buffer.data(), chunk);
			if (bytes <= 0) {
				state.SkipWithError("read failed");
				break;
			}
		}
		// the first pass, with nothing of the file's arrays kept yet
		if (volume.Disk().Reads() > reads)
			reads = volume.Disk().Reads();
		benchmark::DoNotOptimize(buffer.data());
	}
	state.SetBytesProcessed((int64_t)state.iterations() * kFileSize);
	state.counters["runs"] = (double)image.layout.RunsOf("/big").size();
	state.counters["array_blocks"] = array_blocks(image);
	state.counters["runs_and_arrays"] = state.counters["runs"]
		+ state.counters["array_blocks"];
	state.counters["device_reads_per_file"] = (double)reads;
	file->Release();
}


// The same bytes straight from the image file: one read per run.
void BM_RawRead(benchmark::State& state)
{
	const BenchImage& image = image_for((int)state.range(0));
	std::vector<YfsLayout::Run> runs = image.layout.RunsOf("/big");
	int fd = host_file_open(image.path.c_str(), 0);
	std::vector<uint8_t> buffer(kFileSize + 65536ULL * kBlockSize);
	for (auto _ : state) {
		for (const YfsLayout::Run& run : runs) {
			uint64_t bytes = (uint64_t)run.blocks * kBlockSize;
			if (run.fileOffset + bytes > buffer.size())
				bytes = buffer.size() - run.fileOffset;
			host_file_pread(fd, buffer.data() + run.fileOffset, bytes,
				(int64_t)image.layout.BlockOffset(run.block));
		}
		benchmark::DoNotOptimize(buffer.data());
	}
	host_file_close(fd);
	state.SetBytesProcessed((int64_t)state.iterations() * kFileSize);
	state.counters["runs"] = (double)runs.size();
	state.counters["array_blocks"] = array_blocks(image);
	state.counters["device_reads_per_file"] = (double)runs.size();
}

}	// namespace


// run length in blocks (0: one run per allocation group), read size
BENCHMARK(BM_LoaderRead)->ArgNames({ "run", "chunk" })
	->Args({ 0, kFileSize })->Args({ 16, kFileSize })->Args({ 1, kFileSize })
	->Args({ 16, 65536 })->Args({ 1, 65536 })
	->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawRead)->ArgName("run")->Arg(0)->Arg(16)->Arg(1)
	->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
