/*
 * Reads, walks and edits XML elements through pugixml handles. An element object points to a
 * private node, which pairs a handle with a share of the tree; lookups wrap what they find in a
 * new private node with the same share, while moves change the handle inside the existing one.
 * NodeOf turns a missing private node into a null handle, on which pugixml's getters answer with
 * empty values. Methods that change the tree either test Exists first or let the null handle fail.
 */
#include "xmldoc/ZuXNode.h"

#include "xmldoc/XmlText.h"
#include "xmldoc/ZuXNodePrivate.h"
#include "xmldoc/ZuXPathNodeSet.h"

#include <pugixml.hpp>

#include <cstdint>

namespace {

const int kErrorNotFound = 1168;
const int kErrorNoMoreItems = 259;
const int kErrorInvalidParameter = 87;
const int kErrorInvalidData = 13;

// Gives a null handle for a null pointer. The handle behind a non-null pointer can be null too,
// once a move has passed the last element, so callers test the handle and not the pointer.
pugi::xml_node NodeOf(const CZuXNodePrivatePtr& p) { return p ? p->m_node : pugi::xml_node(); }

// Gives the found node a share of the tree that within holds, which keeps the node's memory alive
// without the document object. Nothing found gives a null pointer, not a private node around a
// null handle.
CZuXNodePrivatePtr Wrap(const CZuXNodePrivatePtr& within, pugi::xml_node node)
{
    if (!node || !within) return CZuXNodePrivatePtr();
    return CZuXNodePrivatePtr(new CZuXNodePrivate(within->m_tree, node));
}

pugi::xml_node NextElement(pugi::xml_node node)
{
    for (node = node.next_sibling(); node; node = node.next_sibling())
        if (node.type() == pugi::node_element) return node;
    return pugi::xml_node();
}

} // namespace

CZuXNode::CZuXNode() {}

// Shares the private node instead of copying it: a move made through this object also moves other
// objects built from the same pointer.
CZuXNode::CZuXNode(const CZuXNodePrivatePtr& node) : m_private(node) {}

// Copies the private node, so that each object has a handle of its own to move, while the tree
// itself is shared and not copied.
CZuXNode::CZuXNode(const CZuXNode& other)
    : m_private(other.m_private ? CZuXNodePrivatePtr(new CZuXNodePrivate(*other.m_private)) : CZuXNodePrivatePtr())
{
}

CZuXNode& CZuXNode::operator=(const CZuXNode& other)
{
    // The pointer is replaced and the old private node is not written to, so an object that shares
    // the old one stays where it stands.
    if (this != &other)
        m_private = other.m_private ? CZuXNodePrivatePtr(new CZuXNodePrivate(*other.m_private)) : CZuXNodePrivatePtr();
    return *this;
}

CZuXNode::~CZuXNode() {}

bool CZuXNode::Exists() const { return NodeOf(m_private) ? true : false; }

std::string CZuXNode::GetName() const { return NodeOf(m_private).name(); }

CZuXNodePrivatePtr CZuXNode::GetNode(const std::string& name) const
{
    return Wrap(m_private, NodeOf(m_private).child(name.c_str()));
}

CZuXNodePrivatePtr CZuXNode::GetNode(const std::string& name)
{
    // The cast picks the const overload; without it this method would call itself without end.
    return static_cast<const CZuXNode*>(this)->GetNode(name);
}

CZuXNodePrivatePtr CZuXNode::GetFirstChild() const
{
    pugi::xml_node first = NodeOf(m_private).first_child();
    if (first && first.type() != pugi::node_element) first = NextElement(first);
    return Wrap(m_private, first);
}

CZuXNodePrivatePtr CZuXNode::AppendNode(const std::string& name)
{
    // The name is checked here because pugixml stores a name as given, and a bad one would only
    // show as broken text after saving.
    if (!Exists() || !zuxml::IsXmlName(name)) return CZuXNodePrivatePtr();
    return Wrap(m_private, m_private->m_node.append_child(name.c_str()));
}

// The walk up from this element starts with the element itself, so copying an element directly
// into itself is refused as well as copying one of its ancestors.
CZuError CZuXNode::AppendNodeCopy(const CZuXNode& source)
{
    pugi::xml_node from = NodeOf(source.m_private);
    if (!Exists() || !from || from.type() != pugi::node_element)
        return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidParameter, "No element to copy from or to");
    // Copying an ancestor into its own subtree would never end.
    for (pugi::xml_node n = m_private->m_node; n; n = n.parent())
        if (n == from) return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidParameter, "Cannot copy an element into itself");
    if (!m_private->m_node.append_copy(from))
        return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidParameter, "Failed to copy element, name=[%s]", from.name());
    return CZuError::Success();
}

// Only a direct child qualifies: the parent of a grandchild is another element, which gives Win32
// 1168. After success child still holds the handle of the removed element.
CZuError CZuXNode::RemoveNode(const CZuXNodePrivatePtr& child)
{
    pugi::xml_node node = NodeOf(child);
    if (!Exists() || !node || node.parent() != m_private->m_node)
        return FXErrorUtil::ErrorWin32(FXLOC, kErrorNotFound, "Not a child element of [%s]", GetName().c_str());
    m_private->m_node.remove_child(node);
    return CZuError::Success();
}

CZuError CZuXNode::RemoveNode(const CZuXNode& child)
{
    CZuError e = RemoveNode(child.m_private);
    if (e.IsError()) e.Push(FXLOC);
    return e;
}

// Moves the handle inside the private node, which is why the method can be const. When no sibling
// matches, the handle becomes null, so a second call fails at the first check and the object
// cannot step back.
CZuError CZuXNode::MoveNext() const
{
    pugi::xml_node node = NodeOf(m_private);
    if (!node) return FXErrorUtil::ErrorWin32(FXLOC, kErrorNoMoreItems, "No element to move from");
    m_private->m_node = node.next_sibling(node.name());
    if (!m_private->m_node) return FXErrorUtil::ErrorWin32(FXLOC, kErrorNoMoreItems, "No following element [%s]", node.name());
    return CZuError::Success();
}

CZuError CZuXNode::MoveNextSibling() const
{
    if (!Exists()) return FXErrorUtil::ErrorWin32(FXLOC, kErrorNoMoreItems, "No element to move from");
    if (!TryMoveNextSibling()) return FXErrorUtil::ErrorWin32(FXLOC, kErrorNoMoreItems, "No following element");
    return CZuError::Success();
}

// The null handle is stored too, so after false the object stands on no element; a loop over
// siblings can end on that result.
bool CZuXNode::TryMoveNextSibling() const
{
    pugi::xml_node node = NodeOf(m_private);
    if (!node) return false;
    m_private->m_node = NextElement(node);
    return static_cast<bool>(m_private->m_node);
}

CZuError CZuXNode::SelectNodes(CZuXPathNodeSet& result, const std::string& xpath) const
{
    result.Clear();
    if (!Exists()) return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidParameter, "No element to select from");
    CZuError e = zuxml::Select(m_private->m_tree, m_private->m_node, xpath, result);
    if (e.IsError()) e.Push(FXLOC);
    return e;
}

// An existing attribute is changed where it is and keeps its place; appending without the lookup
// would give the element two attributes of one name, which is not well-formed XML.
CZuError CZuXNode::SetAttributeString(const std::string& name, const std::string& value)
{
    if (!Exists() || !zuxml::IsXmlName(name))
        return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidParameter, "Cannot set attribute, name=[%s]", name.c_str());
    pugi::xml_attribute a = m_private->m_node.attribute(name.c_str());
    if (!a) a = m_private->m_node.append_attribute(name.c_str());
    a.set_value(value.c_str());
    return CZuError::Success();
}

CZuError CZuXNode::SetAttributeLONGLONG(const std::string& name, LONGLONG value)
{
    CZuError e = SetAttributeString(name, std::to_string(value));
    if (e.IsError()) e.Push(FXLOC);
    return e;
}

CZuError CZuXNode::SetAttributeINT(const std::string& name, int value)
{
    CZuError e = SetAttributeString(name, std::to_string(value));
    if (e.IsError()) e.Push(FXLOC);
    return e;
}

CZuError CZuXNode::SetAttributeULONGLONG(const std::string& name, ULONGLONG value)
{
    CZuError e = SetAttributeString(name, std::to_string(value));
    if (e.IsError()) e.Push(FXLOC);
    return e;
}

CZuError CZuXNode::SetAttributeBOOL(const std::string& name, bool value, EBoolText text)
{
    CZuError e = SetAttributeString(name, text == Digits ? (value ? "1" : "0") : (value ? "true" : "false"));
    if (e.IsError()) e.Push(FXLOC);
    return e;
}

bool CZuXNode::HasAttribute(const std::string& name) const
{
    return NodeOf(m_private).attribute(name.c_str()) ? true : false;
}

// An absent attribute and an empty one both give an empty string; HasAttribute or
// GetAttributeAsString tells them apart.
std::string CZuXNode::AttributeAsString(const std::string& name) const
{
    return NodeOf(m_private).attribute(name.c_str()).value();
}

LONGLONG CZuXNode::AttributeAsLONGLONG(const std::string& name, LONGLONG defaultValue) const
{
    LONGLONG value = 0;
    CZuError e = GetAttributeAsLONGLONG(name, value);
    return e.IsError() ? defaultValue : value;
}

int CZuXNode::AttributeAsINT(const std::string& name, int defaultValue) const
{
    int value = 0;
    CZuError e = GetAttributeAsINT(name, value);
    return e.IsError() ? defaultValue : value;
}

CZuError CZuXNode::GetAttributeAsLONGLONG(const std::string& name, LONGLONG& value) const
{
    pugi::xml_attribute a = NodeOf(m_private).attribute(name.c_str());
    if (!a) return FXErrorUtil::ErrorWin32(FXLOC, kErrorNotFound, "Attribute not found, name=[%s]", name.c_str());
    if (!zuxml::ParseDecimal(a.value(), INT64_MIN, INT64_MAX, value))
        return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidData, "Attribute is not a decimal number, name=[%s], value=[%s]",
                                       name.c_str(), a.value());
    return CZuError::Success();
}

// Reads as signed 64-bit first, which holds the whole unsigned 32-bit range, and then narrows:
// "4294967295" passes, while "4294967296" and "-1" give Win32 13. The value is written only after
// the check.
CZuError CZuXNode::GetAttributeAsUINT(const std::string& name, unsigned int& value) const
{
    LONGLONG wide = 0;
    CZuError e = GetAttributeAsLONGLONG(name, wide);
    if (e.IsError()) return e.Push(FXLOC);
    if (wide < 0 || wide > static_cast<LONGLONG>(UINT32_MAX))
        return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidData, "Attribute is not an unsigned 32-bit number, name=[%s]",
                                       name.c_str());
    value = static_cast<unsigned int>(wide);
    return CZuError::Success();
}

CZuError CZuXNode::GetAttributeAsULONGLONG(const std::string& name, ULONGLONG& value) const
{
    pugi::xml_attribute a = NodeOf(m_private).attribute(name.c_str());
    if (!a) return FXErrorUtil::ErrorWin32(FXLOC, kErrorNotFound, "Attribute not found, name=[%s]", name.c_str());
    if (!zuxml::ParseUnsignedDecimal(a.value(), value))
        return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidData,
                                       "Attribute is not an unsigned 64-bit decimal number, name=[%s], value=[%s]",
                                       name.c_str(), a.value());
    return CZuError::Success();
}

CZuError CZuXNode::GetAttributeAsBOOL(const std::string& name, bool& value) const
{
    pugi::xml_attribute a = NodeOf(m_private).attribute(name.c_str());
    if (!a) return FXErrorUtil::ErrorWin32(FXLOC, kErrorNotFound, "Attribute not found, name=[%s]", name.c_str());
    const std::string text = a.value();
    if (text == "true" || text == "1") {
        value = true;
    } else if (text == "false" || text == "0") {
        value = false;
    } else {
        return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidData, "Attribute is not a boolean, name=[%s], value=[%s]",
                                       name.c_str(), a.value());
    }
    return CZuError::Success();
}

CZuError CZuXNode::GetAttributeAsString(const std::string& name, std::string& value) const
{
    pugi::xml_attribute a = NodeOf(m_private).attribute(name.c_str());
    if (!a) return FXErrorUtil::ErrorWin32(FXLOC, kErrorNotFound, "Attribute not found, name=[%s]", name.c_str());
    value = a.value();
    return CZuError::Success();
}

CZuXNode CZuXNode::Next() const
{
    CZuXNode next(*this);
    // Past the last element the copy stands on none, which callers test with Exists().
    next.MoveNext().IgnoreError();
    return next;
}

// The 32-bit bounds go to the parser, so the cast cannot cut anything off: "2147483648" is refused
// with Win32 13 instead of turning negative.
CZuError CZuXNode::GetAttributeAsINT(const std::string& name, int& value) const
{
    pugi::xml_attribute a = NodeOf(m_private).attribute(name.c_str());
    if (!a) return FXErrorUtil::ErrorWin32(FXLOC, kErrorNotFound, "Attribute not found, name=[%s]", name.c_str());
    LONGLONG wide = 0;
    if (!zuxml::ParseDecimal(a.value(), INT32_MIN, INT32_MAX, wide))
        return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidData, "Attribute is not a 32-bit decimal number, name=[%s], value=[%s]",
                                       name.c_str(), a.value());
    value = static_cast<int>(wide);
    return CZuError::Success();
}

CZuError CZuXNode::RemoveAttribute(const std::string& name)
{
    pugi::xml_node node = NodeOf(m_private);
    if (!node.remove_attribute(name.c_str()))
        return FXErrorUtil::ErrorWin32(FXLOC, kErrorNotFound, "Attribute not found, name=[%s]", name.c_str());
    return CZuError::Success();
}

CZuXAttribute CZuXNode::GetAttribute(const std::string& name) const { return CZuXAttribute(m_private, name); }

CZuXAttribute CZuXNode::GetFirstAttribute() const
{
    pugi::xml_attribute first = NodeOf(m_private).first_attribute();
    return first ? CZuXAttribute(m_private, first.name()) : CZuXAttribute();
}

// Reads direct children only, not the texts of nested elements: with the text "x", a child element
// holding "y" and the text "z", the result is "xz".
std::string CZuXNode::GetText() const
{
    std::string text;
    for (pugi::xml_node c = NodeOf(m_private).first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
    return text;
}

// Child elements and comments stay, and the new text goes in front of them. With the children "x",
// an element and "y", setting "z" leaves "z" and then the element.
CZuError CZuXNode::SetText(const std::string& text)
{
    if (!Exists()) return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidParameter, "No element to set the text of");
    pugi::xml_node node = m_private->m_node;
    for (pugi::xml_node c = node.first_child(); c;) {
        // Taken before the removal, since the removed node can no longer be asked for its sibling.
        pugi::xml_node next = c.next_sibling();
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) node.remove_child(c);
        c = next;
    }
    node.prepend_child(pugi::node_pcdata).set_value(text.c_str());
    return CZuError::Success();
}
