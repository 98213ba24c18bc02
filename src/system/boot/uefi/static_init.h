#ifndef KAVRO_UEFI_STATIC_INIT_H
#define KAVRO_UEFI_STATIC_INIT_H

// Start-up glue that differs between the firmware and the host build.

// Runs the static initialisers in link order (nothing to do on the host,
// where the process start-up has run them).
void run_static_initializers();

// Gives the processor's thread pointer (FS) a small area of its own. The C
// library objects linked in (zlib) read their stack guard at %fs:0x28; with a
// firmware FS base of 0 that is address 0x28, which firmware that unmaps the
// first page for null-pointer detection does not let us read.
void init_thread_area();

#endif
