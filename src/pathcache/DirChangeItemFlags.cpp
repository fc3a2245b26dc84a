/*
 * Turns a state word into narrow or wide text by handing it with one shared table to
 * CDisplayBitsBase. Each flag's row carries both names, so a new flag needs both spellings in one
 * row, ahead of the closing null row.
 */
#include "pathcache/DirChangeItemFlags.h"

#include "foundation/DisplayTable.h"

namespace {

// The intermediate flags stand before their neighbours, not in value order.
const SXDisplayRow s_dtItemFlags[] = {
    {0x0001, 0x0001, "PREVIOUSDIRCHANGE", L"PREVIOUSDIRCHANGE"},
    {0x0002, 0x0002, "PD_FILE", L"PD_FILE"},
    {0x0010, 0x0010, "CURRENTDIRCHANGE", L"CURRENTDIRCHANGE"},
    {0x0020, 0x0020, "CD_FILE", L"CD_FILE"},
    {0x0080, 0x0080, "CD_INTERMEDIATE", L"CD_INTERMEDIATE"},
    {0x0040, 0x0040, "CD_ANCESTOR", L"CD_ANCESTOR"},
    {0x0100, 0x0100, "CURRENTCOLLECT", L"CURRENTCOLLECT"},
    {0x0800, 0x0800, "CC_INTERMEDIATE", L"CC_INTERMEDIATE"},
    {0x0200, 0x0200, "CC_FILE", L"CC_FILE"},
    {0x1000, 0x1000, "COLLECT_WRITTEN", L"COLLECT_WRITTEN"},
    {0x2000, 0x2000, "DIRCHANGE_WRITTEN", L"DIRCHANGE_WRITTEN"},
    {0, 0, nullptr, nullptr},
};

} // namespace

// For example, 0x0030 matches the rows 0x0010 and 0x0020 and reads "CURRENTDIRCHANGE|CD_FILE"; a
// bit such as 0x0400 has no row.
std::string BDirChangeItemFlags::AsString(unsigned int value) { return CDisplayBitsBase::AsString(s_dtItemFlags, value); }

std::wstring BDirChangeItemFlags::AsWstring(unsigned int value)
{
    return CDisplayBitsBase::AsWstring(s_dtItemFlags, value);
}
