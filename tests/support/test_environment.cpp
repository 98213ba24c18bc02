#include "test_environment.h"

#include <boot/console.h>
#include <boot/heap.h>
#include <boot/kernel_args.h>
#include <boot/stage2_args.h>
#include <boot/vfs.h>
#include <mmu.h>


TestEnvironment::TestEnvironment(bool withVfs)
{
	stage2_args args = {};
	// the standard streams, so that panic messages reach death tests
	console_init();
	heap_reset_for_tests();
	mmu_reset_for_tests();
	kernel_args_heap_reset_for_tests();
	if (heap_init(&args) < V_OK)
		ADD_FAILURE() << "heap_init failed";
	if (withVfs && vfs_init(&args) < V_OK)
		ADD_FAILURE() << "vfs_init failed";
}


TestEnvironment::~TestEnvironment()
{
	// gRoot and nodes still referenced by it are host objects; leave them
	gRoot = nullptr;
	heap_reset_for_tests();
	mmu_reset_for_tests();
}
