// panic on the host: the process ends with the panic text on standard error,
// so that death tests can match it.
#include <efi_platform.h>

#include "fake_firmware.h"
#include "host_io.h"


extern "C" void
platform_halt(void)
{
	std::string text = "platform_halt without a firmware substitute\n";
	if (FakeFirmware* firmware = FakeFirmware::Current()) {
		text = firmware->OutputText();
		size_t start = text.rfind("*** PANIC ***");
		if (start != std::string::npos)
			text = text.substr(start);
	}
	host_stderr_write(text.data(), text.size());
	abort();
}
