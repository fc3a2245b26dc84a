// The scan engine's filter terms, as far as this library asks them: whether a
// pattern is a wildcard pattern, and the raw set of filter patterns.
#pragma once

#include "foundation/FXString.h"
#include "foundation/ZuError.h"
#include "scanengine/FilterTermOptions.h"

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CFilterTerm {
public:
    // True when the pattern holds a wildcard: "*", "?", or a "[" that a "]"
    // follows later (a character set). Nothing escapes them; a lone "[" or
    // "]" is an ordinary character.
    static bool IsWildcardItem(const std::string& pattern);

    CFilterTerm() : m_options(FILTER_CASE_DEFAULT) {}
    // The options are kept; matching follows the file system's case rule
    // whatever their case state.
    explicit CFilterTerm(const BFilterTermOptions& options) : m_options(options) {}

    // The literal leading part of the loaded pattern: the folders before the
    // first component that holds a wildcard, without the "/" after them
    // ("/data/p*/x" gives "/data"; "/*.txt" and "p*" give ""); a pattern
    // without a wildcard is its own prefix.
    std::string GetFilterPrefix() const;

    // Takes one pattern as it stands (no conversion of its form); an empty
    // pattern is Win32 87 and matches nothing.
    CZuError LoadRaw(const std::string& pattern);
    // Whether the pattern matches the whole text, by CFilterSet's rules
    // (without CFilterSet's ancestor rule).
    bool Matches(const std::string& text) const;

private:
    std::string m_pattern;
    BFilterTermOptions m_options;
};

// A set of raw filter patterns: byte order (the file-system case rule),
// each pattern once. The built-in filters and a subclient's filters are
// kept in it; Add is insert.
class RawFileNameFilterSet : public std::set<std::string, __less_fscase_cmp> {
public:
    typedef std::set<std::string, __less_fscase_cmp> Base;
    // Built as the plain set it stands for: braces, ranges, another set.
    using Base::Base;
    RawFileNameFilterSet() = default;
    RawFileNameFilterSet(const Base& other) : Base(other) {}
    RawFileNameFilterSet(Base&& other) : Base(std::move(other)) {}

    void Add(const std::string& pattern) { insert(pattern); }
};

// What an entry of a CFilterSet is: a pattern that excludes, or an exception
// that takes an item back out of the patterns.
enum BFilterNodeState {
    FILTER_NODE_STATE = 1,
    FILTER_NODE_STATE_EXCEPTION = 2,
};

// The kinds of item a question is about; 7 asks about every kind.
enum ENUM_FILTER_APPLIES {
    FILTER_APPLIES_TO_FILES = 1,
    FILTER_APPLIES_TO_FOLDERS = 2,
    FILTER_APPLIES_TO_LINKS = 4,
    FILTER_APPLIES_TO_ALL = 7,
};

// The path a CFilterSet is asked about.
class CFilterTermTestString {
public:
    explicit CFilterTermTestString(const std::string& path) : m_path(path) {}
    const std::string& GetString() const { return m_path; }

private:
    std::string m_path;
};

class CFilterPattern; // FilterTerm.cpp

// The scan engine's set of path patterns with their exceptions. Filled by one
// owner, then only read: IsIn takes no lock and may run on many threads.
//
// A pattern is compiled once, when it is added, into a matcher whose cost is
// linear in the pattern's length times the path's: no run of stars can make a
// decision retry the rest of the pattern at every later position, so no
// pattern from a subclient's filters or the settings can hang a scan. One
// decision reads the path once, its ancestor folders included.
class CFilterSet {
public:
    CFilterSet() {}
    // An empty pattern is refused (Win32 87); repeats are kept.
    CZuError AddFilterItem(const std::string& pattern, BFilterNodeState state);
    // True when a pattern matches the path and no exception does. A pattern
    // matches when it matches the path itself or one of the path's ancestor
    // folders: "**" spans any text, "/" included, and a "/**" that stands
    // for whole components may stand for none; "*" spans any text within one component; "?" one character
    // but "/"; "[...]" one character of a set ("!" or "^" first negates, "a-z"
    // a range); a trailing "/" matches only the folders above the path. An
    // applies value of 0 asks about no kind and answers false.
    bool IsIn(int applies, const CFilterTermTestString& path) const;
    // The entries in the order added.
    const std::vector<std::pair<std::string, BFilterNodeState>>& Items() const { return m_items; }

    // One pattern against one whole text, by the rules above.
    static bool MatchesPattern(const std::string& pattern, const std::string& text);
    // The same, counting the steps it took: each is one machine word of the
    // matcher's state set updated for one byte of the text, so a decision
    // takes at most (text length + 1) x (pattern length + 2) x words steps,
    // words being (pattern length + 64) / 64.
    static bool MatchesPattern(const std::string& pattern, const std::string& text, size_t& steps);

private:
    bool AnyMatches(BFilterNodeState state, const std::string& path) const;

    std::vector<std::pair<std::string, BFilterNodeState>> m_items;
    // The compiled form of each entry, in the same order; shared by copies.
    std::vector<std::shared_ptr<const CFilterPattern>> m_compiled;
};
