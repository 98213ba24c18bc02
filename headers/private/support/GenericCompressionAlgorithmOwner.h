/*
 * Keeps a compression algorithm and its parameters alive for as long as any
 * of its users holds a reference; the last release deletes all three.
 */
#ifndef KAVRO_SUPPORT_GENERIC_COMPRESSION_ALGORITHM_OWNER_H
#define KAVRO_SUPPORT_GENERIC_COMPRESSION_ALGORITHM_OWNER_H

#include <support/CompressionAlgorithm.h>
#include <support/Referenceable.h>

namespace VPackageKit {
namespace VKPAR {
namespace VPrivate {

template<typename ParametersType>
class GenericCompressionAlgorithmOwner : public VReferenceable {
public:
	// takes ownership of both; either may be null
	GenericCompressionAlgorithmOwner(VCompressionAlgorithm* algorithm,
		ParametersType* parameters)
		:
		fAlgorithm(algorithm),
		fParameters(parameters)
	{
	}

	virtual ~GenericCompressionAlgorithmOwner()
	{
		delete fAlgorithm;
		delete fParameters;
	}

	VCompressionAlgorithm* Algorithm() const { return fAlgorithm; }
	ParametersType* Parameters() const { return fParameters; }

private:
	GenericCompressionAlgorithmOwner(const GenericCompressionAlgorithmOwner&)
		= delete;
	GenericCompressionAlgorithmOwner& operator=(
		const GenericCompressionAlgorithmOwner&) = delete;

private:
	VCompressionAlgorithm*	fAlgorithm;
	ParametersType*			fParameters;
};

}	// namespace VPrivate
}	// namespace VKPAR
}	// namespace VPackageKit

#endif
