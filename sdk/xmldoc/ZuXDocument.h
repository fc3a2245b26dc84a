// An XML document over pugixml. Its top-level elements, as GetNode and
// AppendNode name them, are the children of the file's root element; a new
// document's root is named by its constructor. Files are UTF-8 and stored
// bytes come back unchanged.
//
// Loading refuses what a document of this library never holds: a document
// type declaration (so no DTD and no entity of one is ever read), and more
// or less than one root element. Only XML's own entities and character
// references are decoded.
//
// Saving writes the whole text beside the file and renames it into place, so
// a save that fails part-way leaves the previous file as it was.
#pragma once

#include "foundation/ZuError.h"
#include "xmldoc/ZuXNode.h"

#include <boost/shared_ptr.hpp>

#include <string>

class CZuXPathNodeSet;
namespace pugi {
class xml_document;
}

class CZuXDocument {
public:
    static const char* const DefaultRootName; // "ZuXDocument"

    CZuXDocument();
    explicit CZuXDocument(const std::string& rootName);
    virtual ~CZuXDocument();
    CZuXDocument(const CZuXDocument&) = delete;
    CZuXDocument& operator=(const CZuXDocument&) = delete;

    // Replaces the content with the file's. Win32 2 when the file does not
    // exist, 4306 when it is empty, 13 when it is not a document that this
    // class reads (the parser's reason and offset in the message), the errno
    // error of a read that fails otherwise. On failure the content is as it
    // was.
    CZuError LoadFromFile(const std::string& path);
    CZuError LoadFromString(const std::string& text);
    CZuError SaveToFile(const std::string& path) const;
    std::string SaveToString() const;

    CZuXNode GetRoot() const;
    // The top-level element of that name (null when none); a new one.
    CZuXNodePrivatePtr GetNode(const std::string& name) const;
    CZuXNodePrivatePtr AppendNode(const std::string& name);
    // Nodes that an XPath 1.0 expression selects, evaluated from the document
    // itself ("//JobRef", "/ZuXDocument/Jobs"); Win32 87 for an expression
    // that does not parse or does not give nodes.
    CZuError SelectNodes(CZuXPathNodeSet& result, const std::string& xpath) const;

private:
    boost::shared_ptr<pugi::xml_document> m_tree;
};
