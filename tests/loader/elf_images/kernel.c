/*
 * A kernel-shaped image for the ELF loader's tests: linked for the kernel
 * area, with pointers in its data (relative relocations), calls and data
 * references through the GOT and PLT (symbol relocations), and zero-filled
 * data behind the file's contents.
 */
const char kGreeting[] = "kernel image";
static const char kLocalText[] = "local text";
const char* gPointers[] = { kGreeting, kGreeting + 7 };
// a pointer to a symbol of this image's own: a relative relocation
const char* gLocalPointer = kLocalText + 6;
int gCounter = 5;
char gZeroed[8192];

int
kernel_helper(int value)
{
	return value + gCounter;
}

int
kernel_entry(void* args, int cpu)
{
	gZeroed[cpu] = 1;
	return kernel_helper(gPointers[0][0] + gLocalPointer[0] + cpu);
}
