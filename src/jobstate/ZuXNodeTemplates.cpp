/*
 * Explicit instantiations emit three typed lookups here; each constructs its element class, which
 * must therefore be a complete type.
 */
#include "jobstate/ZuXNodeTemplates.h"

#include "jobstate/StateDoc.h"

template CZuError CZuXNode::GetNode<CZuXNode>(CZuXNodePtr& result, const std::string& name) const;
template CZuError CZuXNode::AppendNode<CZuXNode>(CZuXNodePtr& result, const std::string& name);
template CZuError CZuXPathNode::GetNodeAs<XJobRef>(XJobRefPtr& result) const;
