// Host helpers for fixtures: running the independent image producers.
#include "fixture_commands.h"

#include <stdlib.h>

#include <string>


extern "C" bool
host_have_tool(const char* name)
{
	std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
	return system(command.c_str()) == 0;
}
