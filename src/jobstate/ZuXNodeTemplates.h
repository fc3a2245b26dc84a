// The typed lookups of the XML element class: the untyped answer wrapped in
// an element class of the caller's choice. The instances over CZuXNode and
// XJobRef are made once in this library (ZuXNodeTemplates.cpp); include this
// header to make one over another element class.
#pragma once

#include "xmldoc/ZuXNode.h"
#include "xmldoc/ZuXPathNodeSet.h"

template <class T>
CZuError CZuXNode::GetNode(boost::shared_ptr<T>& result, const std::string& name) const
{
    result.reset(new T(GetNode(name)));
    return CZuError::Success();
}

template <class T>
CZuError CZuXNode::AppendNode(boost::shared_ptr<T>& result, const std::string& name)
{
    result.reset(new T(AppendNode(name)));
    return CZuError::Success();
}

template <class T>
CZuError CZuXPathNode::GetNodeAs(boost::shared_ptr<T>& result) const
{
    result.reset(new T(NodePrivate()));
    return CZuError::Success();
}
