/* A kernel-shaped image that needs a symbol nobody defines. */
extern int missing_function(int value);

int
kernel_entry(void* args, int cpu)
{
	return missing_function(cpu);
}
