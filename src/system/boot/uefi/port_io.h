/* x86 port I/O. On the host build, the firmware substitute records the
   accesses instead (tools/fakefw/fake_ports.cpp). */
#ifndef KAVRO_UEFI_PORT_IO_H
#define KAVRO_UEFI_PORT_IO_H

#include <support/types.h>

#ifdef __cplusplus
extern "C" {
#endif

uint8 port_in8(uint16 port);
uint32 port_in32(uint16 port);
void port_out8(uint16 port, uint8 value);
void cpu_pause(void);

#ifdef __cplusplus
}
#endif

#endif
