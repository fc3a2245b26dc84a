// The escaped form of names in "|"-separated work files (flat collect files,
// flat directory-change files, the flat-file index): a byte that would break a
// record becomes "%" and two upper-case hexadecimal digits of its value.
//
// Always escaped: carriage return, line feed, "%", "|" and 0x1A. Every other
// byte from 0x01 to 0x1F is escaped too while the setting
// FileSystemAgent/encodeAllSpecialSymbols starts with y or Y. Bytes are taken
// as unsigned values; 0x7F and 0x80..0xFF pass unchanged (UTF-8 names stay as
// they are). A name ends at its first 0x00 byte.
//
// decodeFileName(escapeFileName(x)) == x for every name, whatever the setting.
//
// All functions may be called from any thread at once.
#pragma once

#include <string>
#include <string_view>

// The escaped form of name. Reads the setting on the first call of the
// process and keeps that answer for the life of the process. Throws
// KxException (foundation/KxException.h, error number -1) when its work buffer
// cannot be allocated.
std::string escapeFileName(const char* name);

// Appends the escaped form of name to out, by the same rule and setting as
// escapeFileName (the name ends at its first 0x00 byte here too). Growing out
// is its only allocation, so a caller that reuses out makes none.
void AppendEscapedFileName(std::string& out, std::string_view name);

// The decoded form of name: "%" followed by two hexadecimal digits (either
// case) becomes the byte they encode; any other byte, a "%" not followed by two
// hexadecimal digits among them (also at the end), is copied as it stands. An
// escaped zero byte (%00) ends the decoded name. Throws KxException like
// escapeFileName.
std::string decodeFileName(const char* name);

// Decodes name in place by the rule of decodeFileName and terminates it; true
// when at least one escape was decoded.
bool decodeEscapeChars(char* name);

// True when any byte of name is below 0x20, "%" or "|" (the setting is not
// consulted).
bool HasSpecialCharacters(const std::string& name);

// For tests: forget the stored setting so that the next escapeFileName reads
// it again. Production code never calls it; there the setting is read once.
void ResetEscapeFileNameSettingForTests();
