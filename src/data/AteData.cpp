#include "data/AteData.h"

#include <utility>

CAteData::CAteData(std::string strName, std::string strAddress, std::uintptr_t hItem,
                   std::string strParentId, std::string strId)
    : m_strAddress(std::move(strAddress)), m_strName(std::move(strName)), m_hItem(hItem),
      m_strParentId(std::move(strParentId)), m_strId(std::move(strId))
{
}

void CAteData::Store(korvid::CArchiveWriter& ar) const
{
    // The address comes before the name in the file.
    ar.WriteString(m_strAddress);
    ar.WriteString(m_strName);
    ar.WriteString(m_strParentId);
    ar.WriteString(m_strId);
}

bool CAteData::Load(korvid::CArchiveReader& ar)
{
    return ar.ReadString(m_strAddress) && ar.ReadString(m_strName)
        && ar.ReadString(m_strParentId) && ar.ReadString(m_strId);
}
