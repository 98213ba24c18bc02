// mkyfs and mkkpar on descriptions that are deep (one directory inside the
// other, N levels) or wide (`many d N f 16`): the tools run as programs, and
// the time measured is the CPU time they take (user and system), so that
// waiting for the disk does not hide how the work grows. The fitted
// complexity must come out as N, not N^2.
//
// CTest runs the two smallest sizes of each, so that the benchmark keeps
// working; numbers are meaningful in a build with -DKAVRO_SANITIZE=OFF.
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern char** environ;
namespace {

std::string temporary_directory()
{
	const char* base = getenv("TMPDIR");
	std::string pattern = std::string(base != nullptr && base[0] != '\0'
		? base : "/tmp") + "/kavro-mkyfs-benchmark-XXXXXX";
	std::vector<char> buffer(pattern.begin(), pattern.end());
	buffer.push_back('\0');
	return mkdtemp(buffer.data()) != nullptr ? buffer.data() : "";
}

// Runs the tool and answers the CPU seconds it used, or a negative number
// when it failed.
double run_tool(const std::vector<std::string>& arguments)
{
	std::vector<char*> argv;
	for (const std::string& argument : arguments)
		argv.push_back(const_cast<char*>(argument.c_str()));
	argv.push_back(nullptr);
	pid_t child;
	if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ)
			!= 0) {
		return -1;
	}
	int status;
	struct rusage usage;
	if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status)
		|| WEXITSTATUS(status) != 0) {
		return -1;
	}
	return (double)usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6
		+ (double)usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

enum class Shape { kDeep, kMany };
enum class Tool { kMkyfs, kMkkpar };

void run(benchmark::State& state, Tool tool, Shape shape)
{
	const int64_t entries = state.range(0);
	std::string directory = temporary_directory();
	if (directory.empty()) {
		state.SkipWithError("no temporary directory");
		return;
	}
	std::string description = directory + "/tree.desc";
	{
		std::ofstream out(description);
		if (shape == Shape::kMany) {
			out << "many d " << entries << " f 16\n";
		} else {
			std::string path = "d";
			for (int64_t i = 1; i < entries; i++)
				path += "/d";
			out << "dir " << path << "\nfile " << path << "/kernel 1000 1\n";
		}
	}
	std::string output = directory + (tool == Tool::kMkyfs ? "/volume.img"
		: "/tree.kpar");
	std::vector<std::string> command = tool == Tool::kMkyfs
		? std::vector<std::string>{ KAVRO_MKYFS, "-q", "-f", output,
			description }
		: std::vector<std::string>{ KAVRO_MKKPAR, "-q", "-f", output,
			description };

	for (auto _ : state) {
		double seconds = run_tool(command);
		if (seconds < 0) {
			state.SkipWithError("the tool failed");
			break;
		}
		state.SetIterationTime(seconds);
	}
	unlink(output.c_str());
	unlink(description.c_str());
	rmdir(directory.c_str());
	state.SetComplexityN(entries);
	state.counters["entries"] = (double)entries;
}

void BM_MkyfsDeep(benchmark::State& state)
	{ run(state, Tool::kMkyfs, Shape::kDeep); }
void BM_MkyfsMany(benchmark::State& state)
	{ run(state, Tool::kMkyfs, Shape::kMany); }
void BM_MkkparDeep(benchmark::State& state)
	{ run(state, Tool::kMkkpar, Shape::kDeep); }
void BM_MkkparMany(benchmark::State& state)
	{ run(state, Tool::kMkkpar, Shape::kMany); }

void deep_sizes(benchmark::internal::Benchmark* benchmark)
{
	for (int64_t levels : { 1250, 2500, 5000, 10000 })
		benchmark->Arg(levels);
	benchmark->UseManualTime()->Unit(benchmark::kMillisecond)
		->Complexity(benchmark::oN);
}

void many_sizes(benchmark::internal::Benchmark* benchmark)
{
	for (int64_t entries : { 12500, 25000, 50000, 100000, 200000 })
		benchmark->Arg(entries);
	benchmark->UseManualTime()->Unit(benchmark::kMillisecond)
		->Complexity(benchmark::oN);
}

BENCHMARK(BM_MkyfsDeep)->Apply(deep_sizes);
BENCHMARK(BM_MkkparDeep)->Apply(deep_sizes);
BENCHMARK(BM_MkyfsMany)->Apply(many_sizes);
BENCHMARK(BM_MkkparMany)->Apply(many_sizes);

}	// namespace

BENCHMARK_MAIN();
