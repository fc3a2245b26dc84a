// An element of an XML document (over pugixml). An element object may stand
// for no element (Exists() false): lookups that find nothing give such an
// object, and every getter on it gives its default.
//
// Element objects share the tree that holds them, so they outlive their
// document object. An object that stands on an element which was removed
// from its tree must not be used again (as with an erased iterator). A tree is not safe for use by several threads at once: a
// caller that shares one guards it with a lock of its own.
//
// Names of elements and attributes must be XML names (a letter, "_" or ":"
// first, then also digits, "-" and "."); a setter given another name fails
// with Win32 87, an append gives an object that does not exist.
#pragma once

#include "foundation/WinTypes.h"
#include "foundation/ZuError.h"
#include "xmldoc/ZuXAttribute.h"

#include <boost/shared_ptr.hpp>

#include <string>

class CZuXNodePrivate;
class CZuXNode;
class CZuXPathNodeSet;
typedef boost::shared_ptr<CZuXNode> CZuXNodePtr;
typedef boost::shared_ptr<CZuXNodePrivate> CZuXNodePrivatePtr;

class CZuXNode {
public:
    CZuXNode();
    explicit CZuXNode(const CZuXNodePrivatePtr& node);
    // A copy stands on the same element and moves independently of this one.
    CZuXNode(const CZuXNode& other);
    CZuXNode& operator=(const CZuXNode& other);
    virtual ~CZuXNode();

    bool Exists() const;
    std::string GetName() const;
    const CZuXNodePrivatePtr& GetPrivate() const { return m_private; }

    // The first child element of that name; null when there is none.
    CZuXNodePrivatePtr GetNode(const std::string& name) const;
    CZuXNodePrivatePtr GetNode(const std::string& name);
    // The first child element of any name; null when there is none.
    CZuXNodePrivatePtr GetFirstChild() const;
    // A new last child element; null when this object stands on no element
    // or the name is not an XML name.
    CZuXNodePrivatePtr AppendNode(const std::string& name);
    // Appends a deep copy (attributes, children, texts) of another element,
    // possibly of another document, as the last child.
    CZuError AppendNodeCopy(const CZuXNode& source);
    // Removes a child element of this one; Win32 1168 when it is not one.
    CZuError RemoveNode(const CZuXNodePrivatePtr& child);
    CZuError RemoveNode(const CZuXNode& child);

    // Typed lookups and appends: the answer wrapped in a new T (built from a
    // private node) stored in the result. Always success; Exists() of the
    // result tells whether the child was there. Defined where they are
    // instantiated (the job-state module), not here.
    template <class T>
    CZuError GetNode(boost::shared_ptr<T>& result, const std::string& name) const;
    template <class T>
    CZuError AppendNode(boost::shared_ptr<T>& result, const std::string& name);

    // Steps to the following sibling element of the same name (MoveNext) or
    // of any name (MoveNextSibling). Past the last one the object stands on
    // no element and the result is Win32 259. The step changes this object
    // only, not copies of it: const, as callers walk const views.
    CZuError MoveNext() const;
    // A copy moved once with MoveNext (standing on no element past the last).
    CZuXNode Next() const;
    CZuError MoveNextSibling() const;
    // The same step without an error past the last one: false there.
    bool TryMoveNextSibling() const;

    // Elements that an XPath 1.0 expression selects from this element; Win32
    // 87 for an expression that does not parse or does not give nodes.
    CZuError SelectNodes(CZuXPathNodeSet& result, const std::string& xpath) const;

    // Integers are written in decimal. A reader gives the default when the
    // attribute is absent or is not a whole decimal number of its type.
    CZuError SetAttributeString(const std::string& name, const std::string& value);
    CZuError SetAttributeLONGLONG(const std::string& name, LONGLONG value);
    CZuError SetAttributeINT(const std::string& name, int value);
    CZuError SetAttributeULONGLONG(const std::string& name, ULONGLONG value);
    // Written "true" or "false", or as "1" and "0" with Digits; read back
    // from any of those (XML Schema's boolean forms).
    enum EBoolText { Words, Digits };
    CZuError SetAttributeBOOL(const std::string& name, bool value, EBoolText text = Words);
    std::string AttributeAsString(const std::string& name) const;
    LONGLONG AttributeAsLONGLONG(const std::string& name, LONGLONG defaultValue) const;
    int AttributeAsINT(const std::string& name, int defaultValue) const;
    // Win32 1168 when absent, 13 when not a decimal number of its type.
    CZuError GetAttributeAsLONGLONG(const std::string& name, LONGLONG& value) const;
    CZuError GetAttributeAsINT(const std::string& name, int& value) const;
    CZuError GetAttributeAsUINT(const std::string& name, unsigned int& value) const;
    CZuError GetAttributeAsULONGLONG(const std::string& name, ULONGLONG& value) const;
    // Win32 1168 when absent, 13 when none of the boolean forms; the value is
    // left untouched on failure.
    CZuError GetAttributeAsBOOL(const std::string& name, bool& value) const;
    // Win32 1168 when absent.
    CZuError GetAttributeAsString(const std::string& name, std::string& value) const;
    bool HasAttribute(const std::string& name) const;
    // Win32 1168 when absent.
    CZuError RemoveAttribute(const std::string& name);
    CZuXAttribute GetAttribute(const std::string& name) const;
    CZuXAttribute GetFirstAttribute() const;

    // The element's text: its text and CDATA children joined.
    std::string GetText() const;
    // Replaces the element's text children with one text child.
    CZuError SetText(const std::string& text);

protected:
    CZuXNodePrivatePtr m_private;
};
