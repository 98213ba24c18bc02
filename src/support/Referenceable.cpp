/*
 * Counts references atomically, starting at 1 for the creator; releasing the last one calls a hook
 * that by default deletes the object, which must therefore come from new.
 */
#include <support/Referenceable.h>


VReferenceable::VReferenceable()
	:
	fReferenceCount(1)
{
}


VReferenceable::~VReferenceable()
{
}


int32
VReferenceable::AcquireReference()
{
	int32 previous = __atomic_fetch_add(&fReferenceCount, 1, __ATOMIC_SEQ_CST);
	if (previous == 0)
		FirstReferenceAcquired();
	return previous;
}


int32
VReferenceable::ReleaseReference()
{
	int32 previous = __atomic_fetch_sub(&fReferenceCount, 1, __ATOMIC_SEQ_CST);
	if (previous == 1)
		LastReferenceReleased();
	// Returns the local copy, as the object may be gone.
	return previous;
}


void
VReferenceable::FirstReferenceAcquired()
{
}


void
VReferenceable::LastReferenceReleased()
{
	delete this;
}
