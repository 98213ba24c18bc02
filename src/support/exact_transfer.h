/* The loop behind the streams' exact reads and writes. */
#ifndef KAVRO_SUPPORT_EXACT_TRANSFER_H
#define KAVRO_SUPPORT_EXACT_TRANSFER_H

#include <support/status.h>

// Calls transfer(done) until size bytes have moved; transfer returns the
// bytes it moved, or a negative status. A transfer of 0 bytes ends the loop
// with shortStatus (V_PARTIAL_READ or V_PARTIAL_WRITE).
template<typename Transfer>
status_code
transfer_exactly(size_t size, status_code shortStatus, size_t* _transferred,
	Transfer transfer)
{
	size_t done = 0;
	status_code status = V_OK;

	while (done < size) {
		ssize_t result = transfer(done);
		if (result < 0) {
			status = result;
			break;
		}
		if (result == 0) {
			status = shortStatus;
			break;
		}
		done += result;
	}

	if (_transferred != nullptr)
		*_transferred = done;
	return status;
}

#endif
