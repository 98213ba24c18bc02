#include "fuzz_loader.h"

#include <boot/console.h>
#include <boot/debug.h>
#include <boot/heap.h>
#include <host_reset.h>
#include <loader_libc.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>


FuzzRun::FuzzRun(bool withVfs, bool withSerial)
	:
	fArgs(),
	fSerial(withSerial)
{
	if (fSerial) {
		// the log is where the loader prints what it read from the disk
		serial_init();
		serial_enable();
	}
	console_init();
	if (heap_init(&fArgs) < V_OK || (withVfs && vfs_init(&fArgs) < V_OK))
		abort();
}


FuzzRun::~FuzzRun()
{
	Finish();
}


void
FuzzRun::Finish()
{
	if (fFinished)
		return;
	fFinished = true;
	host_reset_loader();
	if (fSerial)
		serial_disable();
}


namespace {

// a name and its NUL, as every module hands them out
const size_t kNameLength = 257;

// KAVRO_FUZZ_TRACE=1 in the environment: the walk names what it visits on
// standard error (for replaying an input by hand)
const bool kTrace = getenv("KAVRO_FUZZ_TRACE") != nullptr;

struct WalkState {
	const WalkLimits&	limits;
	int					entries = 0;
	size_t				bytes = 0;
	std::vector<char>	buffer = std::vector<char>(16384);
};


void
read_file(Node* node, WalkState& state)
{
	void* cookie = nullptr;
	if (node->Open(&cookie, BOOT_O_RDONLY) != V_OK)
		return;

	off_t size = node->Size();
	off_t position = 0;
	while (state.bytes < state.limits.bytes) {
		ssize_t bytes = node->ReadAt(cookie, position, state.buffer.data(),
			state.buffer.size());
		if (bytes <= 0)
			break;
		if ((size_t)bytes > state.buffer.size())
			abort();
		position += bytes;
		state.bytes += bytes;
	}
	// the edges: the last byte, the end, past the end
	if (size > 0) {
		node->ReadAt(cookie, size - 1, state.buffer.data(), 1);
		node->ReadAt(cookie, size, state.buffer.data(), 1);
		node->ReadAt(cookie, size + 4096, state.buffer.data(), 1);
	}

	file_map_run runs[8];
	int32 count = 8;
	node->GetFileMap(runs, &count);
	node->Close(cookie);
}


void
walk(Directory* directory, int depth, WalkState& state)
{
	void* cookie = nullptr;
	if (directory->Open(&cookie, BOOT_O_RDONLY) != V_OK)
		return;

	char name[kNameLength];
	while (state.entries < state.limits.entries
		&& directory->GetNextEntry(cookie, name, sizeof(name)) == V_OK) {
		state.entries++;
		if (strnlen(name, sizeof(name)) == sizeof(name))
			abort();
		if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
			continue;

		Node* node = directory->LookupDontTraverse(name);
		if (node == nullptr)
			continue;

		struct boot_stat stat;
		boot_node_stat(node, &stat);
		char nodeName[kNameLength];
		node->GetName(nodeName, sizeof(nodeName));

		int32 type = node->Type() & BOOT_S_IFMT;
		if (kTrace) {
			fprintf(stderr, "walk: %*s%s (type %#x, size %lld)\n", depth * 2,
				"", name, (unsigned)type, (long long)node->Size());
		}
		if (type == BOOT_S_IFDIR) {
			if (depth < state.limits.depth)
				walk(static_cast<Directory*>(node), depth + 1, state);
		} else if (type == BOOT_S_IFLNK) {
			char target[1024];
			node->ReadLink(target, sizeof(target));
			// and once through the path resolution, links and all
			if (Node* resolved = directory->Lookup(name, true))
				resolved->Release();
		} else {
			read_file(node, state);
		}
		node->Release();
	}
	// the same entries as nodes (gRoot hands out its volumes without a
	// reference, the volumes' directories with one)
	directory->Rewind(cookie);
	Node* node;
	while (directory != gRoot && state.entries < state.limits.entries
		&& directory->GetNextNode(cookie, &node) == V_OK) {
		state.entries++;
		node->Release();
	}
	directory->IsEmpty();
	directory->Close(cookie);
}

}	// namespace


void
walk_tree(Directory* directory, const WalkLimits& limits)
{
	if (directory == nullptr)
		return;
	WalkState state{limits};
	walk(directory, 0, state);
}
