/*
 * The ACPI root found by acpi_init (acpi.cpp). Besides acpi.cpp only the
 * host library's reset reads it.
 */
#ifndef KAVRO_ACPI_STATE_H
#define KAVRO_ACPI_STATE_H

#include "acpi.h"

namespace acpi_state {

extern acpi_descriptor_header* sAcpiRsdt;
extern acpi_descriptor_header* sAcpiXsdt;
extern int32 sNumEntries;
extern bool sInitialized;

}	// namespace acpi_state

#endif
