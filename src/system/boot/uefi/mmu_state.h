/*
 * The regions' bookkeeping (mmu.cpp): every region handed out, the next
 * kernel address to assign and the heap's pages. Besides mmu.cpp only the
 * host library's reset reads it, to start a new run of the loader in the
 * same process.
 */
#ifndef KAVRO_MMU_STATE_H
#define KAVRO_MMU_STATE_H

#include "mmu.h"

namespace mmu_state {

extern memory_region* allocated_memory_regions;
extern uint64 next_virtual_address;
extern void* staging;

}	// namespace mmu_state

#endif
