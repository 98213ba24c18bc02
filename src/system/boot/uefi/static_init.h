#ifndef KAVRO_UEFI_STATIC_INIT_H
#define KAVRO_UEFI_STATIC_INIT_H

// Runs the static initialisers in link order (nothing to do on the host,
// where the process start-up has run them).
void run_static_initializers();

#endif
