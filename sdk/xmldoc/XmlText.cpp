/*
 * Checks names and numbers in text form and evaluates XPath expressions for the XML document
 * class. Both number parsers write their output only on success, so a caller's default survives a
 * refusal. Select empties its result first, so a failed query never leaves an earlier query's
 * matches behind.
 */
#include "xmldoc/XmlText.h"

#include "xmldoc/ZuXNodePrivate.h"
#include "xmldoc/ZuXPathNodeSet.h"

#include <cerrno>
#include <cstdlib>

namespace zuxml {

namespace {

bool IsNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

} // namespace

bool IsXmlName(const std::string& name)
{
    if (name.empty() || !IsNameStart(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name)
        if (!IsNameChar(static_cast<unsigned char>(c))) return false;
    return true;
}

bool ParseDecimal(const char* text, LONGLONG low, LONGLONG high, LONGLONG& value)
{
    if (text == nullptr) return false;
    const char* digits = (*text == '-') ? text + 1 : text;
    // strtoll itself skips leading blanks and takes a "+", so this look at the first digit is what
    // refuses " 5", "+5", "- 5" and a lone "-".
    if (*digits < '0' || *digits > '9') return false;
    // strtoll reports overflow through errno and does not reset it on success; a value left by an
    // earlier call would refuse a good number.
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text, &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || v < low || v > high) return false;
    value = v;
    return true;
}

bool ParseUnsignedDecimal(const char* text, ULONGLONG& value)
{
    // strtoull accepts "-1" and returns 18446744073709551615, so the sign has to be stopped here.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(text, &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0') return false;
    value = v;
    return true;
}

CZuError Select(const boost::shared_ptr<pugi::xml_document>& tree, pugi::xml_node context, const std::string& xpath,
                CZuXPathNodeSet& result)
{
    result.Clear();
    pugi::xpath_node_set nodes;
    try {
        pugi::xpath_query query(xpath.c_str());
        // An expression such as "count(//a)" compiles but yields a number, and it is refused
        // before evaluation.
        if (!query.result() || query.return_type() != pugi::xpath_type_node_set)
            return FXErrorUtil::ErrorWin32(FXLOC, 87, "XPath expression gives no node set, XPath=[%s]", xpath.c_str());
        nodes = query.evaluate_node_set(context);
    } catch (const pugi::xpath_exception& x) {
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "Invalid XPath expression, XPath=[%s], reason=[%s]", xpath.c_str(), x.what());
    } catch (const std::bad_alloc&) {
        return FXErrorUtil::ErrorWin32(FXLOC, 8, "Out of memory evaluating XPath=[%s]", xpath.c_str());
    }
    nodes.sort();
    for (const pugi::xpath_node& n : nodes) {
        if (n.attribute()) {
            result.Add(CZuXPathNode(CZuXNodePrivatePtr(), n.attribute().value()));
        } else if (n.node().type() == pugi::node_element) {
            // child_value() is the element's first text child only: <a>x<b/>y</a> gives "x".
            result.Add(CZuXPathNode(CZuXNodePrivatePtr(new CZuXNodePrivate(tree, n.node())), n.node().child_value()));
        } else {
            result.Add(CZuXPathNode(CZuXNodePrivatePtr(), n.node().value()));
        }
    }
    return CZuError::Success();
}

} // namespace zuxml
