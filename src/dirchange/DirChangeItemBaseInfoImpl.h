// The base directory-change record with its one value.
#pragma once

#include "dirchange/DirChangeItemBaseInfo.h"

class CDirChangeItemBaseInfoImpl : public CDirChangeItemBaseInfo {
public:
    CDirChangeItemBaseInfoImpl() : m_deleted(false) {}
    // The defaults, then the fields' values (ParseFields cannot fail).
    explicit CDirChangeItemBaseInfoImpl(const std::vector<std::string>& fields);
    explicit CDirChangeItemBaseInfoImpl(bool deleted) : m_deleted(deleted) {}
    ~CDirChangeItemBaseInfoImpl() override {}

    bool GetIsDeleted() const override { return m_deleted; }
    void SetIsDeleted(bool deleted) override { m_deleted = deleted; }

private:
    bool m_deleted : 1;
};
