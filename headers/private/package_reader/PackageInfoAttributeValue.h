/*
 * One assembled package attribute (name, version, a dependency, a user
 * ...). Strings point into the reader's section buffers and are valid only
 * while the value is being delivered.
 */
#ifndef KAVRO_PACKAGE_READER_PACKAGE_INFO_ATTRIBUTE_VALUE_H
#define KAVRO_PACKAGE_READER_PACKAGE_INFO_ATTRIBUTE_VALUE_H

#include <support/types.h>

namespace VPackageKit {
namespace VKPAR {

// Describes a finished package attribute as an id plus a union, so that simple numbers, strings
// and compound records travel through one type. The id tells a receiver which union member was
// filled. Compound members such as a resolvable embed version records and use flags to say whether
// those count.
enum VPackageInfoAttributeID {
	V_PACKAGE_INFO_NAME = 0,
	V_PACKAGE_INFO_SUMMARY,
	V_PACKAGE_INFO_DESCRIPTION,
	V_PACKAGE_INFO_VENDOR,
	V_PACKAGE_INFO_PACKAGER,
	V_PACKAGE_INFO_ARCHITECTURE,
	V_PACKAGE_INFO_VERSION,
	V_PACKAGE_INFO_COPYRIGHTS,
	V_PACKAGE_INFO_LICENSES,
	V_PACKAGE_INFO_PROVIDES,
	V_PACKAGE_INFO_REQUIRES,
	V_PACKAGE_INFO_SUPPLEMENTS,
	V_PACKAGE_INFO_CONFLICTS,
	V_PACKAGE_INFO_FRESHENS,
	V_PACKAGE_INFO_REPLACES,
	V_PACKAGE_INFO_FLAGS,
	V_PACKAGE_INFO_URLS,
	V_PACKAGE_INFO_SOURCE_URLS,
	V_PACKAGE_INFO_CHECKSUM,
	V_PACKAGE_INFO_INSTALL_PATH,
	V_PACKAGE_INFO_BASE_PACKAGE,
	V_PACKAGE_INFO_GLOBAL_WRITABLE_FILES,
	V_PACKAGE_INFO_USER_SETTINGS_FILES,
	V_PACKAGE_INFO_USERS,
	V_PACKAGE_INFO_GROUPS,
	V_PACKAGE_INFO_POST_INSTALL_SCRIPTS,
	// Numbering starts at 0, so this is 26 and the last real id is 25. An id inserted in the
	// middle renumbers those after it.
	V_PACKAGE_INFO_ENUM_COUNT
};

// the update type of a global writable file that did not name one
#define V_WRITABLE_FILE_UPDATE_TYPE_UNSET	3
#define V_PACKAGE_RESOLVABLE_OP_ENUM_COUNT	6
// Real update types are 0 to 2; the unset marker, 3, equals this count, so a plain "below the
// count" check rejects it.
#define V_WRITABLE_FILE_UPDATE_TYPE_ENUM_COUNT	3
#define V_PACKAGE_ARCHITECTURE_ENUM_COUNT	8

struct VPackageVersionData {
	const char*	major;
	const char*	minor;
	const char*	micro;
	const char*	preRelease;
	uint32		release;
};

struct VPackageResolvableData {
	const char*			name;
	// When a flag is false, the matching version record below carries no information and must not
	// be read.
	bool				haveVersion;
	bool				haveCompatibleVersion;
	VPackageVersionData	version;
	VPackageVersionData	compatibleVersion;
};

struct VPackageResolvableExpressionData {
	const char*			name;
	bool				haveOpAndVersion;
	int32				op;
	VPackageVersionData	version;
};

struct VGlobalWritableFileInfoData {
	const char*	path;
	int32		updateType;
	bool		isDirectory;
};

struct VUserSettingsFileInfoData {
	const char*	path;
	const char*	templatePath;
	bool		isDirectory;
};

struct VUserData {
	const char*		name;
	const char*		realName;
	const char*		home;
	const char*		shell;
	const char**	groups;
	uint64			groupCount;
};

struct VPackageInfoAttributeValue {
	// The members share storage: writing one overwrites the others, so read only the one that
	// attributeID calls for.
	union {
		uint64								unsignedInt;
		const char*							string;
		VPackageVersionData					version;
		VPackageResolvableData				resolvable;
		VPackageResolvableExpressionData	resolvableExpression;
		VGlobalWritableFileInfoData			globalWritableFileInfo;
		VUserSettingsFileInfoData			userSettingsFileInfo;
		VUserData							user;
	};
	int32									attributeID;

								VPackageInfoAttributeValue() { Clear(); }

			void				Clear();
};

}	// namespace VKPAR
}	// namespace VPackageKit

#endif
