#include "static_init.h"

typedef void (*initializer)();

// delimit .init_array (cmake/efi_init_array.lds)
extern "C" initializer __init_array_start[];
extern "C" initializer __init_array_end[];


void
run_static_initializers()
{
	for (initializer* function = __init_array_start;
			function != __init_array_end; function++)
		(*function)();
}
