/* Base of reference-counted objects that are not nodes. */
#ifndef KAVRO_SUPPORT_REFERENCEABLE_H
#define KAVRO_SUPPORT_REFERENCEABLE_H

#include <support/types.h>

class VReferenceable {
public:
	VReferenceable();
	virtual ~VReferenceable();

	// both return the previous count
	int32 AcquireReference();
	int32 ReleaseReference();

	int32 CountReferences() const { return fReferenceCount; }

protected:
	virtual void FirstReferenceAcquired();
	virtual void LastReferenceReleased();

protected:
	int32	fReferenceCount;
};

#endif
