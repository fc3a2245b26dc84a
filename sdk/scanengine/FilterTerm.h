// The scan engine's filter terms, as far as this library asks them: whether a
// pattern is a wildcard pattern, and the raw set of filter patterns.
#pragma once

#include "foundation/FXString.h"

#include <set>
#include <string>

class CFilterTerm {
public:
    // True when the pattern holds a wildcard: "*", "?", or a "[" that a "]"
    // follows later (a character set). Nothing escapes them; a lone "[" or
    // "]" is an ordinary character.
    static bool IsWildcardItem(const std::string& pattern);
};

// A set of raw filter patterns: byte order (the file-system case rule),
// each pattern once. The built-in filters and a subclient's filters are
// kept in it; Add is insert.
class RawFileNameFilterSet : public std::set<std::string, __less_fscase_cmp> {
public:
    void Add(const std::string& pattern) { insert(pattern); }
};
