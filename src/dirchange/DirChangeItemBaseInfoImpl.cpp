#include "dirchange/DirChangeItemBaseInfoImpl.h"

CDirChangeItemBaseInfoImpl::CDirChangeItemBaseInfoImpl(const std::vector<std::string>& fields) : m_deleted(false)
{
    ParseFields(fields);
}
