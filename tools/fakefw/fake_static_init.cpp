#include <static_init.h>


void
run_static_initializers()
{
}


void
init_thread_area()
{
	// the host process has its thread pointer already
}
