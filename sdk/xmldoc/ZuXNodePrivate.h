// The private node behind every element object: the element's pugixml handle
// and a share of the tree that holds it, so that an element object stays
// usable after the document object that it came from is gone.
#pragma once

#include <boost/shared_ptr.hpp>

#include <pugixml.hpp>

class CZuXNodePrivate {
public:
    CZuXNodePrivate(const boost::shared_ptr<pugi::xml_document>& tree, pugi::xml_node node)
        : m_tree(tree), m_node(node) {}

    boost::shared_ptr<pugi::xml_document> m_tree;
    pugi::xml_node m_node;
};
