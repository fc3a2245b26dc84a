// Shared pieces of the flat directory-change tests: the item builders and the
// content mapper of the flat collect tests, and fixture access.
#pragma once

#include "../collect/FlatCollectTestSupport.h"
#include "dirchange/Unix/FileRegistry.h"
#include "testing/TestSupport.h"

#include <string>

namespace fdctest {

using flattest::CPrefixMapper;
using flattest::File;
using flattest::Folder;

// A registry's segments as "start-end,..." ("open" for an end not set yet).
inline std::string Segments(const FileRegistry& registry)
{
    std::string text;
    for (const distance_t& s : registry.GetSegments()) {
        if (!text.empty()) text += ",";
        text += std::to_string(s.start) + "-" +
                (s.end == FileRegistry::kOpenSegmentEnd ? std::string("open") : std::to_string(s.end));
    }
    return text;
}

inline std::string Fixture(const std::string& name) { return zutest::ReadFile(zutest::FixturePath("flatdirchange/" + name)); }

} // namespace fdctest
