/*
 * Where the hand-off keeps the descriptor table (start.cpp). Besides
 * start.cpp only the host library's reset reads it.
 */
#ifndef KAVRO_START_STATE_H
#define KAVRO_START_STATE_H

#include "start.h"

namespace start_state {

extern uint64* sDescriptorTable;
extern gdt_register* sDescriptorTableRegister;

}	// namespace start_state

#endif
