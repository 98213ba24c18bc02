/* A boot-module-shaped image: a shared object linked at address 0. */
static int sCalls;
const char kModuleName[] = "test module";

int
module_init(void)
{
	return ++sCalls;
}
