/*
 * The raw memory the loader handed over, for tools that check the record on
 * their own: one line "mem 0x<address> <length> <hex bytes>" per block of at
 * most 4096 bytes, then "mem-end". Blocks: the record; each image record,
 * its name, string and symbol tables; each settings record and its text; the
 * boot volume message; the kernel-arguments memory (which holds the
 * memory-map copy); the first and last bytes of each processor stack.
 */
#include "kernel.h"

#include <boot/elf64.h>

#include "console.h"
#include "paging.h"

namespace {

const uint64_t kLineBytes = 4096;
const uint64_t kStackEdge = 16;


void
dump_block(uint64_t address, uint64_t size)
{
	if (size == 0 || !reachable(address, size))
		return;
	for (uint64_t offset = 0; offset < size; offset += kLineBytes) {
		uint64_t length = size - offset < kLineBytes ? size - offset
			: kLineBytes;
		console_text("mem ");
		console_hex(address + offset);
		console_char(' ');
		console_decimal(length);
		console_char(' ');
		console_bytes(at<const void>(address + offset), length);
		console_char('\n');
	}
}


uint64_t
string_size(uint64_t address)
{
	if (!reachable_string(address, 4096))
		return 0;
	uint64_t length = 0;
	while (*at<const char>(address + length) != '\0')
		length++;
	return length + 1;
}


void
dump_image(uint64_t address)
{
	if (!reachable(address, sizeof(preloaded_image)))
		return;
	dump_block(address, sizeof(preloaded_image));
	const preloaded_image* image = at<const preloaded_image>(address);
	dump_block(image->name.Get(), string_size(image->name.Get()));
	dump_block(image->debug_string_table.Get(),
		image->debug_string_table_size);
	dump_block(image->debug_symbols.Get(),
		(uint64_t)image->num_debug_symbols * sizeof(Elf64_Sym));
}

}	// namespace


void
dump_memory(const kernel_args* args)
{
	dump_block((uint64_t)args, sizeof(kernel_args));

	dump_image(args->kernel_image.Get());
	uint64_t image = args->preloaded_images.Get();
	for (int i = 0; image != 0 && i < 64; i++) {
		if (!reachable(image, sizeof(preloaded_image)))
			break;
		dump_image(image);
		image = at<const preloaded_image>(image)->next.Get();
	}

	uint64_t file = args->driver_settings.Get();
	for (int i = 0; file != 0 && i < 64; i++) {
		if (!reachable(file, sizeof(driver_settings_file)))
			break;
		dump_block(file, sizeof(driver_settings_file));
		const driver_settings_file* record = at<const driver_settings_file>(
			file);
		dump_block(record->buffer.Get(), (uint64_t)record->size + 1);
		file = record->next.Get();
	}

	if (args->boot_volume_size > 0)
		dump_block(args->boot_volume.Get(), args->boot_volume_size);

	for (uint32_t i = 0; i < args->kernel_args_range_count
			&& i < MAX_KERNEL_ARGS_RANGE; i++) {
		dump_block(args->kernel_args_ranges[i].start,
			args->kernel_args_ranges[i].size);
	}

	for (uint32_t i = 0; i < args->cpu_count && i < SMP_MAX_CPUS; i++) {
		const addr_range& stack = args->cpu_stacks[i];
		if (stack.size < 2 * kStackEdge)
			continue;
		dump_block(stack.start, kStackEdge);
		dump_block(stack.start + stack.size - kStackEdge, kStackEdge);
	}

	console_text("mem-end\n");
}
