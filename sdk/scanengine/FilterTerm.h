// The scan engine's filter terms, as far as this library asks them: whether a
// pattern is a wildcard pattern, and the raw set of filter patterns of a
// subclient.
#pragma once

#include <string>
#include <vector>

class CFilterTerm {
public:
    // True when the pattern holds a wildcard: "*", "?", or a "[" that a "]"
    // follows later (a character set). Nothing escapes them; a lone "[" or
    // "]" is an ordinary character.
    static bool IsWildcardItem(const std::string& pattern);
};

// A subclient's filter patterns as the platform hands them over: the texts in
// the order they were added, repeats kept.
class RawFileNameFilterSet {
public:
    typedef std::vector<std::string>::const_iterator const_iterator;

    RawFileNameFilterSet() {}
    void Add(const std::string& pattern) { m_patterns.push_back(pattern); }
    const_iterator begin() const { return m_patterns.begin(); }
    const_iterator end() const { return m_patterns.end(); }
    size_t size() const { return m_patterns.size(); }

private:
    std::vector<std::string> m_patterns;
};
