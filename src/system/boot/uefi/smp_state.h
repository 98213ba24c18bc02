/*
 * The start-up pages of the further processors (smp.cpp). Besides smp.cpp
 * only the host library's reset reads them.
 */
#ifndef KAVRO_SMP_STATE_H
#define KAVRO_SMP_STATE_H

#include <support/types.h>

namespace smp_state {

extern addr_t sStartBlock;
extern addr_t sStartCode;

}	// namespace smp_state

#endif
