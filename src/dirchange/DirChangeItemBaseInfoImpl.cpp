#include "dirchange/DirChangeItemBaseInfoImpl.h"

CDirChangeItemBaseInfoImpl::CDirChangeItemBaseInfoImpl(const std::vector<std::string>& fields) : m_deleted(false)
{
    // Fields are only read into members: parsing cannot fail.
    ParseFields(fields).IgnoreError();
}
