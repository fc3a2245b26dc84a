// Writes the deleted field of a CDirChangeItemBaseInfo.
#pragma once

#include "dirchange/FlatFileIndexFormatter.h"

class CDirChangeItemBaseFormatter : public CFlatFileIndexFormatter {
public:
    CDirChangeItemBaseFormatter() {}
    ~CDirChangeItemBaseFormatter() override {}

    // The base's text, then "|<D>1" for a deleted record. A null item or a
    // record of another class adds nothing.
    std::string GetFormattedData(const FVBasePtr& item) const override;
};
