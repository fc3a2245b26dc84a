// The state of one directory-change item as its tagged fields carry it: the
// base record knows only whether the item is deleted. Records are shared as
// FVBasePtr; a reader finds the record's class again by a dynamic cast.
#pragma once

#include "foundation/FVBase.h"
#include "foundation/ZuError.h"

#include <string>
#include <vector>

class CDirChangeItemBaseInfo : public FVBase {
public:
    ~CDirChangeItemBaseInfo() override {}

    virtual bool GetIsDeleted() const = 0;
    virtual void SetIsDeleted(bool deleted) = 0;
    // Sets the values of the fields it knows ("<D>", any case) through the
    // virtual setters, in field order, so the later of two equal tags wins.
    // Other pieces (the name piece, tags of derived records) are passed over.
    // Never fails.
    virtual CZuError ParseFields(const std::vector<std::string>& fields);
};
