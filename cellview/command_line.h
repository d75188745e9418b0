// trovik-view's command line, kept apart from the display code: X11's
// headers define macros (Success, None) that the parser's names collide with.
#pragma once

#include <cstddef>
#include <string>

// Reads --beside TITLE and the view's name (default the library's). -1 to go
// on, else the status to exit with (help or version: 0; a wrong line: 2).
int ParseViewCommandLine(int argc, char** argv, std::string& name, std::string& beside);

// Refuses a view name that is not "/..." shorter than limit; returns 2.
int ViewNameRefused(size_t limit);
