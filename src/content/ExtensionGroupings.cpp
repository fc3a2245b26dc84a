/*
 * Constructors and destructors of the file type records, which start without patterns or
 * groupings.
 */
#include "content/ExtensionGroupings.h"

CExtensionGroupingInfo::CExtensionGroupingInfo(const std::string& fileType) : m_fileType(fileType) {}

CExtensionGroupingInfo::~CExtensionGroupingInfo() {}

CExtensionGroupings::CExtensionGroupings() {}

CExtensionGroupings::~CExtensionGroupings() {}
