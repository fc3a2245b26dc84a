// The platform's split of a host name in its mangled form.
#pragma once

#include <string>

// The mangled form is "<client>*<host>*<port>*<flags>": the parts are
// separated by "*", the numbers decimal (0 when absent or not a number). A
// text without "*" is a plain host name: both texts are that text.
void DemangleHostName(const std::string& mangled, std::string& clientName, std::string& hostName, int& port,
                      int& flags);
