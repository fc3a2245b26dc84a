// The result of an XPath selection: the selected nodes in document order.
#pragma once

#include "xmldoc/ZuXNode.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

class CZuXPathNode {
public:
    CZuXPathNode() {}
    CZuXPathNode(const CZuXNodePrivatePtr& node, const std::string& value) : m_node(node), m_value(value) {}
    ~CZuXPathNode() {}

    // The selected element; null when the expression selected an attribute
    // or a text.
    const CZuXNodePrivatePtr& NodePrivate() const { return m_node; }
    // The XPath string value of what was selected.
    const std::string& Value() const { return m_value; }

    // The node wrapped in a new T built from its private node; always
    // success. Defined where it is instantiated (the job-state module).
    template <class T>
    CZuError GetNodeAs(boost::shared_ptr<T>& result) const;

private:
    CZuXNodePrivatePtr m_node;
    std::string m_value;
};

class CZuXPathNodeSet {
public:
    CZuXPathNodeSet() {}
    ~CZuXPathNodeSet() {}

    size_t Size() const { return m_nodes.size(); }
    // The result at a 0-based index; an index past the end gives a node that
    // stands for nothing.
    CZuXPathNode Node(size_t index) const { return index < m_nodes.size() ? m_nodes[index] : CZuXPathNode(); }

    void Clear() { m_nodes.clear(); }
    void Add(const CZuXPathNode& node) { m_nodes.push_back(node); }

private:
    std::vector<CZuXPathNode> m_nodes;
};
