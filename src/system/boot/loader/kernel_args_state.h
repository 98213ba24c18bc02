/*
 * The kernel-arguments heap's bookkeeping (kernel_args.cpp): the chunk in
 * use and what is free in it. Besides kernel_args.cpp only the host
 * library's reset reads it, to start a new run of the loader in the same
 * process.
 */
#ifndef KAVRO_KERNEL_ARGS_STATE_H
#define KAVRO_KERNEL_ARGS_STATE_H

#include <support/types.h>

// kernel-arguments memory comes from regions of this size
const size_t kKernelArgsChunkSize = 65536;

namespace kernel_args_heap_state {

extern uint8* sFirstFree;
extern size_t sFree;
extern uint8* sLast;

}	// namespace kernel_args_heap_state

#endif
