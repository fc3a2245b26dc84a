// The one implementation behind CPathCacheOrderedT and CPathCacheUnorderedT:
// a tree of path components, one node per component, mapping paths to values
// of _type. Both names keep a node's children in key order (__less_fscase_cmp);
// they differ only in SearchOrInsert (the unordered tree empties its node
// argument first). Include PathCacheOrderedT.h or PathCacheUnorderedT.h.
//
// Paths: "/" is the delimiter; leading and repeated delimiters fold, one
// trailing delimiter is ignored, two or more end in a component with the empty
// name. "" and "/" address the root.
//
// The tree takes no lock: an owner that shares it between threads holds its own
// lock around every call and every use of the node pointers it hands out.
//
// Per-node dumps: the text of a node's dump line depends on the value type, so
// the per-node DumpDiagnosticData and DumpToLog are declared here and defined
// once per value type by the code that owns such a tree, as an explicit
// specialization declared in the owner's header (before any use), e.g.
//
//   template <>
//   bool CPathCacheOrderedT<CMyData>::DumpDiagnosticData(const CLineWriterPtr& writer, const std::string& title,
//                                                        const std::string& name, BPathCacheNodeFlags flags,
//                                                        const CMyData& data, int depth);
//
// SXPathCacheDump (PathCacheCommon.h) writes the common line pattern.
#pragma once

#include "foundation/MakeShared.h"
#include "foundation/WinTypes.h"
#include "foundation/ZuError.h"
#include "logging/LogWriter.h"
#include "pathcache/PathCacheCommon.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

template <typename _type, bool _ordered>
class CPathCacheTreeT;

template <typename _type, bool _ordered>
class CPathCacheNodeT {
public:
    typedef _type data_type;
    typedef boost::shared_ptr<CPathCacheNodeT> CacheNodePtr;
    typedef boost::weak_ptr<CPathCacheNodeT> CacheNodeWeakPtr;
    typedef std::map<std::string, CacheNodePtr, __less_fscase_cmp> CacheNodeMap;
    typedef typename CacheNodeMap::iterator CacheNodeMapIterator;

    CPathCacheNodeT() : m_data() {}
    explicit CPathCacheNodeT(const CacheNodePtr& parent) : m_data(), m_parent(parent) {}
    // Releases the subtree without recursion, so that a path of any depth
    // cannot exhaust the stack: each child this node alone owns hands its own
    // children over before it goes. A child someone else still holds keeps
    // its subtree.
    ~CPathCacheNodeT()
    {
        if (m_children.empty()) return;
        std::vector<CacheNodePtr> pending;
        TakeChildren(pending);
        while (!pending.empty()) {
            CacheNodePtr node = std::move(pending.back());
            pending.pop_back();
            if (node.use_count() == 1) node->TakeChildren(pending);
        }
    }
    CPathCacheNodeT(const CPathCacheNodeT&) = delete;
    CPathCacheNodeT& operator=(const CPathCacheNodeT&) = delete;

    data_type& GetData() { return m_data; }
    const data_type& GetData() const { return m_data; }
    void SetData(const data_type& value)
    {
        m_data = value;
        SetContentPresent();
    }
    // Empty for the root, and once the parent no longer exists.
    CacheNodePtr GetParent() const { return m_parent.lock(); }
    CacheNodeMap& GetChildren() { return m_children; }
    const CacheNodeMap& GetChildren() const { return m_children; }
    BPathCacheNodeFlags& GetNodeFlags() { return m_flags; }
    bool IsContentPresent() const { return m_flags.IsSet(BPathCacheNodeFlags::PATHCACHE_NODE_CONTENT); }
    void SetContentPresent() { m_flags.Set(BPathCacheNodeFlags::PATHCACHE_NODE_CONTENT, true); }

    // The size of one node (the same for every node of a tree).
    LONGLONG GetMemoryUsed() const { return static_cast<LONGLONG>(sizeof(*this)); }

private:
    void TakeChildren(std::vector<CacheNodePtr>& pending)
    {
        for (typename CacheNodeMap::iterator it = m_children.begin(); it != m_children.end(); ++it)
            pending.push_back(std::move(it->second));
        m_children.clear();
    }

    // Flags and data first: a small value packs beside the flag word. A node
    // does not store its own name: that is its key in the parent's map.
    BPathCacheNodeFlags m_flags;
    data_type m_data;
    CacheNodeWeakPtr m_parent;
    CacheNodeMap m_children;
};

// Path walk callback: OnNode for every visited node (intermediate nodes
// included, with default data); each node's children may be split into passes.
template <typename _type, bool _ordered>
class CPathCacheWalkCallbackT {
public:
    typedef typename CPathCacheNodeT<_type, _ordered>::CacheNodeMapIterator CacheNodeMapIterator;

    virtual ~CPathCacheWalkCallbackT() {}
    virtual int GetNumberOfPasses() { return 1; }
    // Whether the child at the position takes part in the pass.
    virtual bool IsInPass(int pass, CacheNodeMapIterator& /*child*/) { return pass == 0; }
    // True lets the walk descend below the node.
    virtual bool OnNode(const std::string& /*path*/, const std::string& /*name*/, int /*depth*/,
                        BPathCacheNodeFlags /*flags*/, const _type& /*data*/)
    {
        return true;
    }
};

// Node walk callback: the depth and the shared node, which the callback may keep.
template <typename _type, bool _ordered>
class CPathCacheWalkNodeCallbackT {
public:
    typedef typename CPathCacheNodeT<_type, _ordered>::CacheNodePtr CacheNodePtr;

    virtual ~CPathCacheWalkNodeCallbackT() {}
    virtual bool OnNode(int /*depth*/, CacheNodePtr /*node*/) { return true; }
};

// An external pre-order iterator (children in key order) that the caller
// advances; the stack holds one entry per level, so memory grows with depth
// only. The end is a null GetNode (a whole-tree iteration starts at the root
// with the empty name).
template <typename _type, bool _ordered>
class CPathCacheNodeIteratorT {
public:
    typedef CPathCacheNodeT<_type, _ordered> CacheNode;
    typedef typename CacheNode::CacheNodePtr CacheNodePtr;
    typedef typename CacheNode::CacheNodeMapIterator CacheNodeMapIterator;

    struct IterationInfo {
        int32_t started;
        std::string path;
        CacheNodePtr node;
        CacheNodeMapIterator child;
    };

    CPathCacheNodeIteratorT(const std::string& startPath, const CacheNodePtr& startNode, char delimiter,
                            bool exposeRoot)
        : m_delimiter(delimiter), m_exposeRoot(exposeRoot)
    {
        if (startNode) m_stack.push_back(IterationInfo{0, startPath, startNode, CacheNodeMapIterator()});
    }
    virtual ~CPathCacheNodeIteratorT() {}

    CPathCacheNodeIteratorT& operator++()
    {
        while (!m_stack.empty()) {
            IterationInfo& top = m_stack.back();
            if (top.started == 0) {
                top.child = top.node->GetChildren().begin();
                top.started = 1;
            } else {
                ++top.child;
            }
            if (top.child != top.node->GetChildren().end()) break;
            m_stack.pop_back();
        }
        if (m_stack.empty()) return *this;
        IterationInfo& top = m_stack.back();
        std::string path;
        path.reserve(top.path.size() + 1 + top.child->first.size());
        path += top.path;
        path += m_delimiter;
        path += top.child->first;
        CacheNodePtr child = top.child->second;
        m_stack.push_back(IterationInfo{0, std::move(path), std::move(child), CacheNodeMapIterator()});
        return *this;
    }

    // The current node's full path; "" at the end.
    std::string GetName() const { return m_stack.empty() ? std::string() : m_stack.back().path; }
    CacheNodePtr GetNode() const { return m_stack.empty() ? CacheNodePtr() : m_stack.back().node; }
    // The next operator++ passes over everything below the current node; until
    // then the iterator stands on the skipped node's parent.
    void SkipOverChildren()
    {
        if (!m_stack.empty()) m_stack.pop_back();
    }
    // 1 at the start node, 2 for its children ...; 0 at the end.
    size_t Depth() const { return m_stack.size(); }

private:
    std::vector<IterationInfo> m_stack;
    char m_delimiter;
    bool m_exposeRoot;
};

template <typename _type, bool _ordered>
class CDumpDiagnosticDataCallbackT : public CPathCacheWalkCallbackT<_type, _ordered> {
public:
    CDumpDiagnosticDataCallbackT(CPathCacheTreeT<_type, _ordered>* tree, const CLineWriterPtr& writer,
                                 const std::string& title)
        : m_tree(tree), m_writer(writer), m_title(title)
    {
    }
    bool OnNode(const std::string& /*path*/, const std::string& name, int depth, BPathCacheNodeFlags flags,
                const _type& data) override
    {
        return m_tree->DumpDiagnosticData(m_writer, m_title, name, flags, data, depth);
    }

private:
    CPathCacheTreeT<_type, _ordered>* m_tree;
    CLineWriterPtr m_writer;
    std::string m_title;
};

template <typename _type, bool _ordered>
class CDumpToLogCallbackT : public CPathCacheWalkCallbackT<_type, _ordered> {
public:
    CDumpToLogCallbackT(CPathCacheTreeT<_type, _ordered>* tree, DWORD mask, int level, const char* function, int line,
                        const std::string& title)
        : m_tree(tree), m_mask(mask), m_level(level), m_function(function), m_line(line), m_title(title)
    {
    }
    bool OnNode(const std::string& /*path*/, const std::string& name, int depth, BPathCacheNodeFlags flags,
                const _type& data) override
    {
        return m_tree->DumpToLog(m_mask, m_level, m_function, m_line, m_title, name, flags, data, depth);
    }

private:
    CPathCacheTreeT<_type, _ordered>* m_tree;
    DWORD m_mask;
    int m_level;
    const char* m_function;
    int m_line;
    std::string m_title;
};

template <typename _type, bool _ordered>
class CPathCacheTreeT {
public:
    typedef _type data_type;
    typedef CPathCacheNodeT<_type, _ordered> CacheNode;
    typedef typename CacheNode::CacheNodePtr CacheNodePtr;
    typedef typename CacheNode::CacheNodeMap CacheNodeMap;
    typedef typename CacheNode::CacheNodeMapIterator CacheNodeMapIterator;
    typedef CPathCacheWalkCallbackT<_type, _ordered> WalkCallback;
    typedef CPathCacheWalkNodeCallbackT<_type, _ordered> WalkNodeCallback;
    typedef CPathCacheNodeIteratorT<_type, _ordered> NodeIterator;

    // The root is allocated with the throwing allocation: without memory no
    // tree exists.
    CPathCacheTreeT() { Initialize(); }
    // The copy shares the nodes: an insert through either is seen through both.
    CPathCacheTreeT(const CPathCacheTreeT& other)
        : m_delimiter(other.m_delimiter),
          m_bothSlashes(other.m_bothSlashes),
          m_exposeRoot(other.m_exposeRoot),
          m_root(other.m_root),
          m_writeProtected(other.m_writeProtected)
    {
    }
    CPathCacheTreeT& operator=(const CPathCacheTreeT&) = delete;
    virtual ~CPathCacheTreeT() {}

    void Initialize()
    {
        m_delimiter = '/';
        m_bothSlashes = false;
        m_exposeRoot = true;
        m_root = boost::make_shared<CacheNode>();
        m_writeProtected = false;
    }

    CacheNodePtr GetRoot() const { return m_root; }
    char GetDelimiter() const { return m_delimiter; }
    bool IsExposeRoot() const { return m_exposeRoot; }
    bool IsWriteProtected() const { return m_writeProtected; }
    bool IsDelimiter(char c) const { return c == m_delimiter; }

    // Moves the cursor past leading delimiters; returns the delimiter that ends
    // the component at the cursor, or null when it runs to the end.
    const char* FindDelimiter(const char*& cursor, const char* /*start*/) const
    {
        while (*cursor != '\0' && IsDelimiter(*cursor)) ++cursor;
        const char* p = cursor;
        while (*p != '\0' && !IsDelimiter(*p)) ++p;
        return *p != '\0' ? p : nullptr;
    }

    // Stores the value for the path; when the path's node already holds
    // content, stores _update::OnExists(stored, value) instead. Nodes created on
    // the way are intermediate (no content). Error 14 when a node cannot be
    // allocated: the nodes made before stay, no entry is left for the missing one.
    template <typename _update>
    CZuError InsertOrUpdate(const std::string& path, const data_type& value)
    {
        const CacheNodePtr* slot = nullptr;
        CZuError e = DescendSlot(path, &slot);
        if (e.IsError()) return e.Push(FXLOC);
        CacheNode* node = slot->get();
        if (!node->IsContentPresent())
            node->SetData(value);
        else
            node->SetData(_update::OnExists(node->GetData(), value));
        return CZuError::Success();
    }

    // The first value stored for a path stays.
    CZuError Insert(const std::string& path, const data_type& value)
    {
        CZuError e = InsertOrUpdate<LeaveDataAlone<data_type>>(path, value);
        if (e.IsError()) return e.Push(FXLOC);
        return e;
    }

    // The nearest node holding content among the path's own node and its
    // existing ancestors up to the root. node is written only when the answer
    // is not PATHCACHE_RESULT_NONE.
    EPathCacheResult Search(const std::string& path, CacheNodePtr& node)
    {
        const CacheNodePtr* found = nullptr;
        EPathCacheResult r = SearchContent(path, &found);
        if (r != EPathCacheResult::PATHCACHE_RESULT_NONE) node = *found;
        return r;
    }

    // As the node overload; copies the found node's data into value, which is
    // left as passed with PATHCACHE_RESULT_NONE.
    EPathCacheResult Search(const std::string& path, data_type& value)
    {
        const CacheNodePtr* found = nullptr;
        EPathCacheResult r = SearchContent(path, &found);
        if (r != EPathCacheResult::PATHCACHE_RESULT_NONE) value = (*found)->GetData();
        return r;
    }

    // Finds or creates the path's node; a node without content receives a
    // value-initialised data_type (the caller fills it through GetData).
    CZuError SearchOrInsert(const std::string& path, CacheNodePtr& node, EPathCacheResult& result)
    {
        if (!_ordered) node.reset();
        const CacheNodePtr* slot = nullptr;
        CZuError e = DescendSlot(path, &slot);
        if (e.IsError()) return e.Push(FXLOC);
        if (!(*slot)->IsContentPresent()) (*slot)->SetData(data_type());
        node = *slot;
        result = EPathCacheResult::PATHCACHE_RESULT_SELF;
        return CZuError::Success();
    }

    // The deepest existing node along the path, regardless of content; never
    // PATHCACHE_RESULT_NONE.
    EPathCacheResult SearchIgnoreContent(const std::string& path, CacheNodePtr& node)
    {
        if (IsRootPath(path)) {
            node = m_root;
            return EPathCacheResult::PATHCACHE_RESULT_SELF;
        }
        const CacheNodePtr* current = &m_root;
        const char* cursor = path.c_str();
        for (;;) {
            bool last = false;
            std::string_view name = NextComponent(cursor, last);
            CacheNodeMap& children = (*current)->GetChildren();
            typename CacheNodeMap::iterator it = children.find(name);
            if (it != children.end()) {
                if (last) {
                    node = it->second;
                    return EPathCacheResult::PATHCACHE_RESULT_SELF;
                }
                current = &it->second;
                continue;
            }
            if (last) {
                if (current == &m_root && name.empty()) {
                    node = m_root;
                    return EPathCacheResult::PATHCACHE_RESULT_SELF;
                }
                node = *current;
                return EPathCacheResult::PATHCACHE_RESULT_PARENT;
            }
            node = *current;
            return EPathCacheResult::PATHCACHE_RESULT_ANCESTOR;
        }
    }

    // Depth-first pre-order walk from the root; the root is visited with path
    // and name "/" at depth 1, /usr at depth 2. Returns the number of nodes
    // below the root whose OnNode returned true.
    int Walk(WalkCallback& callback) { return WalkNodes(std::string(), std::string(), m_root.get(), 0, callback); }

    int WalkNodes(const std::string& path, const std::string& name, CacheNode* node, int level,
                  WalkCallback& callback)
    {
        if (node == nullptr) return 0;
        std::string buffer(level == 0 ? std::string() : path);
        return WalkPath(buffer, name, node, level, callback);
    }

    int WalkNode(WalkNodeCallback& callback) { return WalkNodes(m_root, 0, callback); }

    // Pre-order, children in key order. The pending levels are kept on the
    // heap, not the stack: a path of any depth is walked.
    int WalkNodes(CacheNodePtr node, int level, WalkNodeCallback& callback)
    {
        if (!node) return 0;
        if (!callback.OnNode(level + 1, node)) return 0;
        struct Frame {
            CacheNode* node;
            CacheNodeMapIterator next;
            int level;
            int count;
        };
        std::vector<Frame> stack;
        stack.push_back(Frame{node.get(), node->GetChildren().begin(), level, level == 0 ? 0 : 1});
        for (;;) {
            Frame& top = stack.back();
            if (top.next == top.node->GetChildren().end()) {
                int count = top.count;
                stack.pop_back();
                if (stack.empty()) return count;
                stack.back().count += count;
                continue;
            }
            CacheNodePtr child = top.next->second;
            ++top.next;
            const int childLevel = top.level + 1;
            if (!child || !callback.OnNode(childLevel + 1, child)) continue;
            CacheNode* raw = child.get();
            stack.push_back(Frame{raw, raw->GetChildren().begin(), childLevel, 1});
        }
    }

    // One line per node through the per-node dump, then "title n items" when
    // the walk counted nodes below the root. Nothing for a null writer.
    void DumpDiagnosticData(const CLineWriterPtr& writer, const std::string& title)
    {
        if (!writer) return;
        CDumpDiagnosticDataCallbackT<_type, _ordered> callback(this, writer, title);
        int n = Walk(callback);
        // a diagnostic line: its sink is best effort
        if (n > 0) writer->WriteLine("%s %d items", title.c_str(), n).IgnoreError();
    }
    // Defined per value type by the tree's owner (see the top of this file).
    bool DumpDiagnosticData(const CLineWriterPtr& writer, const std::string& title, const std::string& name,
                            BPathCacheNodeFlags flags, const _type& data, int depth);

    void DumpToLog(DWORD mask, int level, const std::string& title)
    {
        DumpToLog(mask, level, __PRETTY_FUNCTION__, __LINE__, title);
    }
    // Walks only when the log writer's level reaches the level; the count
    // line also needs a bit of the writer's mask.
    void DumpToLog(DWORD mask, int level, const char* function, int line, const std::string& title)
    {
        if (g_ptrLogWriter->GetDebugLevel() < level) return;
        CDumpToLogCallbackT<_type, _ordered> callback(this, mask, level, function, line, title);
        int n = Walk(callback);
        if (n > 0 && (mask & g_ptrLogWriter->GetDebugMask()) != 0 && level <= g_ptrLogWriter->GetDebugLevel())
            g_ptrLogWriter->LogMessage(level, function, static_cast<unsigned>(line), 0, nullptr, "%s %d items",
                                       title.c_str(), n);
    }
    // Defined per value type by the tree's owner (see the top of this file).
    bool DumpToLog(DWORD mask, int level, const char* function, int line, const std::string& title,
                   const std::string& name, BPathCacheNodeFlags flags, const _type& data, int depth);

    // An estimate: per node its own size, per child entry the capacity of its
    // key and the size of a string object. Map overhead, control blocks and
    // whatever a value points to are left out.
    LONGLONG GetMemoryUsed() { return GetMemoryUsed(m_root.get(), 0); }
    LONGLONG GetMemoryUsed(CacheNode* node, int /*depth*/)
    {
        if (node == nullptr) return 0;
        LONGLONG total = 0;
        std::vector<CacheNode*> pending(1, node);
        while (!pending.empty()) {
            CacheNode* current = pending.back();
            pending.pop_back();
            total += current->GetMemoryUsed();
            CacheNodeMap& children = current->GetChildren();
            for (typename CacheNodeMap::iterator it = children.begin(); it != children.end(); ++it) {
                total += static_cast<LONGLONG>(it->first.capacity() + sizeof(std::string));
                if (it->second) pending.push_back(it->second.get());
            }
        }
        return total;
    }

private:
    bool IsRootPath(const std::string& path) const
    {
        const char* s = path.c_str();
        return s[0] == '\0' || (IsDelimiter(s[0]) && s[1] == '\0');
    }

    // The component at the cursor; moves the cursor to the start of the next
    // one and says whether this was the last. A single trailing delimiter ends
    // the path; two or more leave an empty last component.
    std::string_view NextComponent(const char*& cursor, bool& last) const
    {
        const char* end = FindDelimiter(cursor, nullptr);
        const char* stop = end != nullptr ? end : cursor + strlen(cursor);
        std::string_view name(cursor, static_cast<size_t>(stop - cursor));
        last = end == nullptr || end[1] == '\0';
        if (!last) cursor = end + 1;
        return name;
    }

    // The slot (shared pointer in the parent's map, or the root) of the path's
    // node, creating missing nodes.
    CZuError DescendSlot(const std::string& path, const CacheNodePtr** slot)
    {
        const CacheNodePtr* current = &m_root;
        if (!IsRootPath(path)) {
            const char* cursor = path.c_str();
            for (bool last = false; !last;) {
                std::string_view name = NextComponent(cursor, last);
                CacheNodeMap& children = (*current)->GetChildren();
                typename CacheNodeMap::iterator it = children.lower_bound(name);
                if (it == children.end() || std::string_view(it->first) != name) {
                    // Allocate before entering the name, so that a failure
                    // leaves no entry without a node behind.
                    CacheNodePtr child = make_shared_nothrow<CacheNode>(*current);
                    if (!child) return FXErrorUtil::ErrorWin32(FXLOC, 14);
                    it = children.emplace_hint(it, std::string(name), std::move(child));
                }
                current = &it->second;
            }
        }
        *slot = current;
        return CZuError::Success();
    }

    // The content-aware search; *found is set unless the answer is NONE.
    EPathCacheResult SearchContent(const std::string& path, const CacheNodePtr** found)
    {
        // "" and "/" are the root for searches as for inserts, even when the
        // root has a child with the empty name (made by a path such as "//").
        if (IsRootPath(path)) {
            if (!m_root->IsContentPresent()) return EPathCacheResult::PATHCACHE_RESULT_NONE;
            *found = &m_root;
            return EPathCacheResult::PATHCACHE_RESULT_SELF;
        }
        const CacheNodePtr* current = &m_root;
        const CacheNodePtr* best = &m_root;
        const char* cursor = path.c_str();
        for (;;) {
            bool last = false;
            std::string_view name = NextComponent(cursor, last);
            CacheNodeMap& children = (*current)->GetChildren();
            typename CacheNodeMap::iterator it = children.find(name);
            if (it != children.end()) {
                const CacheNodePtr* parent = current;
                current = &it->second;
                if (!last) {
                    if ((*current)->IsContentPresent()) best = current;
                    continue;
                }
                if ((*current)->IsContentPresent()) return Found(found, current, EPathCacheResult::PATHCACHE_RESULT_SELF);
                if ((*parent)->IsContentPresent()) return Found(found, parent, EPathCacheResult::PATHCACHE_RESULT_PARENT);
                if ((*best)->IsContentPresent()) return Found(found, best, EPathCacheResult::PATHCACHE_RESULT_ANCESTOR);
                return EPathCacheResult::PATHCACHE_RESULT_NONE;
            }
            if (last) {
                if (current == &m_root && name.empty() && m_root->IsContentPresent())
                    return Found(found, current, EPathCacheResult::PATHCACHE_RESULT_SELF);
                if ((*current)->IsContentPresent()) return Found(found, current, EPathCacheResult::PATHCACHE_RESULT_PARENT);
            } else if ((*current)->IsContentPresent()) {
                return Found(found, current, EPathCacheResult::PATHCACHE_RESULT_ANCESTOR);
            }
            if ((*best)->IsContentPresent()) return Found(found, best, EPathCacheResult::PATHCACHE_RESULT_ANCESTOR);
            return EPathCacheResult::PATHCACHE_RESULT_NONE;
        }
    }

    static EPathCacheResult Found(const CacheNodePtr** found, const CacheNodePtr* node, EPathCacheResult::ENUM r)
    {
        *found = node;
        return r;
    }

    // path holds the node's path ("" for the root), extended in place for each
    // child and cut back after it. The pending levels are kept on the heap, not
    // the stack, so that a path of any depth is walked; the callback sees the
    // same calls in the same order as a recursive descent would make them
    // (GetNumberOfPasses asked before every pass of every node).
    int WalkPath(std::string& path, const std::string& name, CacheNode* node, int level, WalkCallback& callback)
    {
        const std::string root(1, m_delimiter);
        bool ok = level == 0 ? callback.OnNode(root, root, 1, node->GetNodeFlags(), node->GetData())
                             : callback.OnNode(path, name, level + 1, node->GetNodeFlags(), node->GetData());
        if (!ok) return 0;
        struct Frame {
            CacheNode* node;
            CacheNodeMapIterator next;
            size_t pathLength;
            int level;
            int pass;
            bool inPass;
            int count;
        };
        std::vector<Frame> stack;
        stack.push_back(Frame{node, CacheNodeMapIterator(), path.size(), level, 0, false, level == 0 ? 0 : 1});
        for (;;) {
            Frame& top = stack.back();
            if (!top.inPass) {
                if (top.pass < callback.GetNumberOfPasses()) {
                    top.inPass = true;
                    top.next = top.node->GetChildren().begin();
                    continue;
                }
                int count = top.count;
                path.resize(top.pathLength);
                stack.pop_back();
                if (stack.empty()) return count;
                stack.back().count += count;
                continue;
            }
            if (top.next == top.node->GetChildren().end()) {
                top.inPass = false;
                ++top.pass;
                continue;
            }
            CacheNodeMapIterator position = top.next;
            ++top.next;
            if (!callback.IsInPass(top.pass, position)) continue;
            const std::string& key = position->first;
            CacheNode* child = position->second.get();
            const size_t length = path.size();
            const int childLevel = top.level + 1;
            path += m_delimiter;
            path += key;
            if (child == nullptr ||
                !callback.OnNode(path, key, childLevel + 1, child->GetNodeFlags(), child->GetData())) {
                path.resize(length);
                continue;
            }
            stack.push_back(Frame{child, CacheNodeMapIterator(), length, childLevel, 0, false, 1});
        }
    }

    char m_delimiter;
    bool m_bothSlashes;
    bool m_exposeRoot;
    CacheNodePtr m_root;
    bool m_writeProtected;
};
