/* The loader's errno: one global holding the last negative status. */
#include <errno.h>


int errno;


extern "C" int*
_errnop(void)
{
	return &errno;
}
