// Helpers shared by the XML classes; not part of their interface.
#pragma once

#include "foundation/WinTypes.h"
#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <pugixml.hpp>

#include <string>

class CZuXPathNodeSet;

namespace zuxml {

// An XML 1.0 name in its ASCII form; bytes from 0x80 up (UTF-8 sequences)
// are let through as name characters.
bool IsXmlName(const std::string& name);

// A whole optionally signed decimal number within [low, high]; nothing else
// (no blanks, no "+", no hexadecimal).
bool ParseDecimal(const char* text, LONGLONG low, LONGLONG high, LONGLONG& value);
// A whole unsigned decimal number of 64 bits: digits only, no sign.
bool ParseUnsignedDecimal(const char* text, ULONGLONG& value);

// Evaluates an XPath expression from a node of a tree into the result set.
CZuError Select(const boost::shared_ptr<pugi::xml_document>& tree, pugi::xml_node context, const std::string& xpath,
                CZuXPathNodeSet& result);

} // namespace zuxml
