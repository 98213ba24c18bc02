#include <static_init.h>


void
run_static_initializers()
{
}
