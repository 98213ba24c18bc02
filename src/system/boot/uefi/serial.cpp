/*
 * Serial output: through the firmware's serial I/O protocol while the boot
 * services exist, then directly to the COM1 UART.
 */
#include <boot/debug.h>

#include <boot/kernel_args.h>
#include <boot/platform.h>

#include "efi_platform.h"
#include "port_io.h"

namespace {

const uint16 kSerialPort = 0x3f8;
const uint16 kLineControl = kSerialPort + 3;
const uint16 kLineStatus = kSerialPort + 5;
const uint8 kTransmitHoldingEmpty = 0x20;

SERIAL_IO_INTERFACE* sSerial = nullptr;
bool sSerialUsesEFI = true;
bool sSerialEnabled = false;

EFI_GUID sSerialIoProtocolGuid = SERIAL_IO_PROTOCOL;


// Each firmware call costs about as much whatever it carries: a message goes
// out in as few calls as the buffer allows, normally one.
const size_t kSerialBufferSize = 1024;


void
send_bytes(const char* bytes, size_t count)
{
	if (sSerialUsesEFI) {
		UINTN size = count;
		sSerial->Write(sSerial, &size, (void*)bytes);
		return;
	}
	for (size_t i = 0; i < count; i++) {
		while ((port_in8(kLineStatus) & kTransmitHoldingEmpty) == 0)
			cpu_pause();
		port_out8(kSerialPort, bytes[i]);
	}
}

}	// namespace


extern "C" void
serial_reset(void)
{
	sSerial = nullptr;
	sSerialUsesEFI = true;
	sSerialEnabled = false;
}


extern "C" void
serial_init(void)
{
	void* serial = nullptr;
	if (kBootServices->LocateProtocol(&sSerialIoProtocolGuid, nullptr, &serial)
			!= EFI_SUCCESS || serial == nullptr) {
		sSerial = nullptr;
		return;
	}
	sSerial = (SERIAL_IO_INTERFACE*)serial;
	// If these settings are refused, the interface is dropped and serial_puts stays silent until
	// the switch to the UART.
	if (sSerial->SetAttributes(sSerial, 115200, 0, 0, NoParity, 8,
			OneStopBit) != EFI_SUCCESS)
		sSerial = nullptr;
}


extern "C" void
serial_enable(void)
{
	sSerialEnabled = true;
}


extern "C" void
serial_disable(void)
{
	sSerialEnabled = false;
}


extern "C" void
serial_puts(const char* text, size_t length)
{
	if (!sSerialEnabled || (sSerialUsesEFI && sSerial == nullptr))
		return;

	// line feeds become CR LF; carriage returns of the text are dropped
	char buffer[kSerialBufferSize];
	size_t used = 0;
	for (size_t i = 0; i < length; i++) {
		if (text[i] == '\r')
			continue;
		if (used + 2 > sizeof(buffer)) {
			send_bytes(buffer, used);
			used = 0;
		}
		if (text[i] == '\n')
			buffer[used++] = '\r';
		buffer[used++] = text[i];
	}
	if (used > 0)
		send_bytes(buffer, used);
}


extern "C" void
serial_switch_to_legacy(void)
{
	sSerial = nullptr;
	sSerialUsesEFI = false;

	for (size_t i = 0; i < sizeof(gKernelArgs.serial_ports)
			/ sizeof(gKernelArgs.serial_ports[0]); i++)
		gKernelArgs.serial_ports[i] = 0;
	gKernelArgs.serial_ports[0] = kSerialPort;

	// Bit 7 of line control turns the next two ports into the baud divisor, here 1 for 115200 as
	// in serial_init. Writing 3 selects 8N1 and clears that bit, so kSerialPort carries data
	// again.
	port_out8(kLineControl, 0x80);
	port_out8(kSerialPort, 1);
	port_out8(kSerialPort + 1, 0);
	port_out8(kLineControl, 3);
}
