/*
 * Refers to an attribute by its position and walks the element's list from the start on each
 * access, so no pugixml attribute handle is kept. A missing element or a negative index gives a
 * null attribute, whose name and value read as empty strings.
 */
#include "xmldoc/ZuXAttribute.h"

#include "xmldoc/ZuXNodePrivate.h"

namespace {

pugi::xml_attribute AttributeAt(const boost::shared_ptr<CZuXNodePrivate>& element, int index)
{
    if (!element || index < 0) return pugi::xml_attribute();
    pugi::xml_attribute a = element->m_node.first_attribute();
    for (int i = 0; a && i < index; ++i) a = a.next_attribute();
    return a;
}

} // namespace

CZuXAttribute::CZuXAttribute() : m_index(-1) {}

CZuXAttribute::CZuXAttribute(const boost::shared_ptr<CZuXNodePrivate>& element, const std::string& name)
    : m_element(element), m_index(-1)
{
    // Without an element, or when no name matches, the index stays -1; of duplicate names the
    // first wins.
    if (!element) return;
    int i = 0;
    for (pugi::xml_attribute a = element->m_node.first_attribute(); a; a = a.next_attribute(), ++i) {
        if (name == a.name()) {
            m_index = i;
            break;
        }
    }
}

CZuXAttribute::~CZuXAttribute() {}

bool CZuXAttribute::Exists() const { return AttributeAt(m_element, m_index) ? true : false; }

std::string CZuXAttribute::Name() const { return AttributeAt(m_element, m_index).name(); }

std::string CZuXAttribute::Value() const { return AttributeAt(m_element, m_index).value(); }

bool CZuXAttribute::TryMoveNext()
{
    // With three attributes and index 2, position 3 is null, so the index drops to -1 and further
    // steps fail too.
    if (!Exists() || !AttributeAt(m_element, m_index + 1)) {
        m_index = -1;
        return false;
    }
    ++m_index;
    return true;
}

CZuError CZuXAttribute::MoveNext()
{
    if (!TryMoveNext()) return FXErrorUtil::ErrorWin32(FXLOC, 259, "No following attribute");
    return CZuError::Success();
}
