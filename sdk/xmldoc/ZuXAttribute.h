// One attribute of an element, read-only: its name and text, and a step to
// the element's next attribute.
#pragma once

#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <string>

class CZuXNodePrivate;

class CZuXAttribute {
public:
    CZuXAttribute();
    CZuXAttribute(const boost::shared_ptr<CZuXNodePrivate>& element, const std::string& name);
    ~CZuXAttribute();

    bool Exists() const;
    std::string Name() const;
    std::string Value() const;
    // Moves to the element's following attribute in document order; Win32 259
    // past the last one, after which the object no longer exists.
    CZuError MoveNext();
    // The same step for walks that end at the last attribute as a matter of
    // course: false past it, and no error is made.
    bool TryMoveNext();

private:
    friend class CZuXNode;
    boost::shared_ptr<CZuXNodePrivate> m_element;
    // Index among the element's attributes; -1 for none.
    int m_index;
};
