/*
 * The checks of loaded files, by stage.
 */
#include <boot/load_check.h>


namespace {

// Holds at most one check per stage and runs a loaded file through them in stage order until one
// fails.
load_check_function sChecks[LOAD_CHECK_STAGES];

}	// namespace


void
load_check_set(load_check_stage stage, load_check_function check)
{
	// An out-of-range stage is ignored without an error; a null check empties its slot.
	if (stage >= 0 && stage < LOAD_CHECK_STAGES)
		sChecks[stage] = check;
}


bool
load_check_wants_bytes()
{
	for (load_check_function check : sChecks) {
		if (check != nullptr)
			return true;
	}
	return false;
}


status_code
load_check_file(const loaded_file& file)
{
	for (load_check_function check : sChecks) {
		if (check == nullptr)
			continue;
		status_code status = check(file);
		if (status < V_OK)
			return status;
	}
	return V_OK;
}


void
load_check_reset()
{
	// By reference, or only copies of the slots would be cleared.
	for (load_check_function& check : sChecks)
		check = nullptr;
}
