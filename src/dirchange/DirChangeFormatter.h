// Writes every field of a CDirChangeItemData; the base of true-up's formatter.
#pragma once

#include "dirchange/DirChangeItemBaseFormatter.h"

class CDirChangeFormatter : public CDirChangeItemBaseFormatter {
public:
    CDirChangeFormatter() {}
    ~CDirChangeFormatter() override {}

    // The base's text, then, each only when not 0 or false and in this order,
    // "|<FID>0x%016llX", "|<BFQ>%d", "|<SELSYNC>", "|<IS>1".
    std::string GetFormattedData(const FVBasePtr& item) const override;
};
