#ifndef KAVRO_TESTS_FIXTURE_COMMANDS_H
#define KAVRO_TESTS_FIXTURE_COMMANDS_H

#ifdef __cplusplus
extern "C" {
#endif

// whether a command is on the PATH (tests fail, not skip, when one is missing)
bool host_have_tool(const char* name);

#ifdef __cplusplus
}
#endif

#endif
