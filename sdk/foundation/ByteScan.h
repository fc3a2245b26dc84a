// Looks for a few byte values in a text in one pass. Line writers check every
// name and value they put into a line for the bytes the line cannot carry (a
// line break, a field separator); with memchr that is one pass per byte value
// over every name of a scan.
#pragma once

#include <cstddef>
#include <string>

class FXByteScan {
public:
    // Whether any of the bytes a, b and c occurs in the n bytes at text.
    static bool ContainsAnyOf(const char* text, size_t n, char a, char b, char c);
    static bool ContainsAnyOf(const std::string& text, char a, char b, char c)
    {
        return ContainsAnyOf(text.data(), text.size(), a, b, c);
    }
};
