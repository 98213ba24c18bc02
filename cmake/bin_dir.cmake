# build/bin: every host tool and script of the tree in one folder, for PATH.
# Programs are links to their build outputs; scripts are links too when they
# find their own tree through their real path, else small wrappers that run
# them where they lie in the source tree.
set(KAVRO_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
file(MAKE_DIRECTORY ${KAVRO_BIN_DIR})

set(KAVRO_BIN_PROGRAMS kavro-inspect mkyfs mkkpar kavro-splash kavro-emu)
set(KAVRO_BIN_LINKED_SCRIPTS tools/qemu/kavro-qemu tools/qemu/kavro-vars
	tools/kavro-mkdisk/kavro-mkdisk tools/kavro-pcr/kavro-pcr)
set(KAVRO_BIN_WRAPPED_SCRIPTS tools/run-demo tools/run-tests tools/fuzz)

set(commands)
set(programs)
foreach(program ${KAVRO_BIN_PROGRAMS})
	if(TARGET ${program})
		list(APPEND programs ${program})
		list(APPEND commands COMMAND ${CMAKE_COMMAND} -E create_symlink
			$<TARGET_FILE:${program}> ${KAVRO_BIN_DIR}/${program})
	endif()
endforeach()
foreach(script ${KAVRO_BIN_LINKED_SCRIPTS})
	if(EXISTS ${KAVRO_ROOT}/${script})
		get_filename_component(name ${script} NAME)
		list(APPEND commands COMMAND ${CMAKE_COMMAND} -E create_symlink
			${KAVRO_ROOT}/${script} ${KAVRO_BIN_DIR}/${name})
	endif()
endforeach()
foreach(script ${KAVRO_BIN_WRAPPED_SCRIPTS})
	if(EXISTS ${KAVRO_ROOT}/${script})
		get_filename_component(name ${script} NAME)
		file(WRITE ${KAVRO_BIN_DIR}/${name}
			"#!/bin/sh\nexec '${KAVRO_ROOT}/${script}' \"$@\"\n")
		file(CHMOD ${KAVRO_BIN_DIR}/${name} PERMISSIONS OWNER_READ OWNER_WRITE
			OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
	endif()
endforeach()

add_custom_target(kavro_bin ALL ${commands}
	COMMENT "Linking the host tools into ${KAVRO_BIN_DIR}")
if(programs)
	add_dependencies(kavro_bin ${programs})
endif()

# the manual pages beside them: man -M build/share/man kavro-inspect
set(KAVRO_MAN_DIR ${CMAKE_BINARY_DIR}/share/man/man1)
file(MAKE_DIRECTORY ${KAVRO_MAN_DIR})
file(GLOB KAVRO_MAN_PAGES ${KAVRO_ROOT}/docs/man/*.1)
foreach(page ${KAVRO_MAN_PAGES})
	get_filename_component(name ${page} NAME)
	file(CREATE_LINK ${page} ${KAVRO_MAN_DIR}/${name} SYMBOLIC)
endforeach()
