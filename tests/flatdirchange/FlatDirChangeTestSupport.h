// Shared pieces of the flat directory-change tests: the item builders and the
// content mapper of the flat collect tests, and fixture access.
#pragma once

#include "../collect/FlatCollectTestSupport.h"
#include "testing/TestSupport.h"

#include <string>

namespace fdctest {

using flattest::CPrefixMapper;
using flattest::File;
using flattest::Folder;

inline std::string Fixture(const std::string& name) { return zutest::ReadFile(zutest::FixturePath("flatdirchange/" + name)); }

} // namespace fdctest
