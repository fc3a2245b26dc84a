// The one check that every writer of unescaped collect-style lines (the
// start-character collect line, the directory-change tracker's folder and
// deleted-item lines) makes before it writes a name.
#pragma once

#include "foundation/ZuError.h"

#include <string>

// Success when name can stand in a line that carries it unescaped. A line feed
// or a carriage return cannot: the reader ends the line there, so the name
// would come back cut and the rest would read as another line. Such a name
// gives Win32 error 87 with a message that shows the name in its escaped form
// (so the log line stays one line). Nothing is logged here: the caller logs at
// its own level and writes nothing for the name.
CZuError CheckCollectLineName(const std::string& name);
