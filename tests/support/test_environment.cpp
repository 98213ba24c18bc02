#include "test_environment.h"

#include <gtest/gtest.h>

#include <boot/console.h>
#include <boot/debug.h>
#include <boot/heap.h>
#include <boot/stage2_args.h>
#include <boot/vfs.h>
#include <host_reset.h>


TestEnvironment::TestEnvironment(bool withVfs)
	:
	fWithVfs(withVfs)
{
	// the standard streams, so that panic messages reach death tests
	console_init();
	_Start();
}


void
TestEnvironment::Restart()
{
	host_reset_loader();
	// as efi_main starts a run: the serial port on (the reset turned it off)
	serial_init();
	serial_enable();
	_Start();
}


void
TestEnvironment::_Start()
{
	stage2_args args = {};
	if (heap_init(&args) < V_OK)
		ADD_FAILURE() << "heap_init failed";
	if (fWithVfs && vfs_init(&args) < V_OK)
		ADD_FAILURE() << "vfs_init failed";
}


TestEnvironment::~TestEnvironment()
{
	// while this run's heap and firmware still exist
	host_reset_loader();
}
