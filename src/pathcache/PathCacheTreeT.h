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
// Layout: the nodes of a tree (and of its copies) live in one store, in blocks
// of fixed-size nodes; a node refers to its name (in the store's name arena),
// its parent and its children record by 32-bit indices into the store, and a
// node without children has no record at all. A children record is a sorted
// array of node indices. A CacheNodePtr is a counted handle that keeps the
// whole store alive. A file's path costs its node (five words and its data),
// its name and one index in its folder's array: under fifty bytes where a
// node of shared pointers and maps took two hundred.
//
// The tree takes no lock: an owner that shares it between threads holds its own
// lock around every call and every use of the node pointers it hands out
// (GetChildren and the walks put a node's children in order, which writes).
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

#include "foundation/FaultInjection.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

template <typename _type, bool _ordered>
class CPathCacheTreeT;
template <typename _type, bool _ordered>
class CPathCacheNodeT;
template <typename _type, bool _ordered>
class CPathCacheStoreT;

// A shared handle to a node (the tree's CacheNodePtr). Nodes live in their
// tree's store; a handle keeps the store alive, so the node, its data and its
// subtree stay usable after the tree and its copies are gone. The count is
// atomic: a handle may be dropped on another thread than the one that made it.
template <typename _type, bool _ordered>
class CPathCacheNodePtrT {
public:
    typedef CPathCacheNodeT<_type, _ordered> Node;

    CPathCacheNodePtrT() noexcept : m_node(nullptr) {}
    CPathCacheNodePtrT(std::nullptr_t) noexcept : m_node(nullptr) {}
    explicit CPathCacheNodePtrT(Node* node) noexcept : m_node(node)
    {
        if (m_node != nullptr) m_node->Acquire();
    }
    CPathCacheNodePtrT(const CPathCacheNodePtrT& other) noexcept : m_node(other.m_node)
    {
        if (m_node != nullptr) m_node->Acquire();
    }
    CPathCacheNodePtrT(CPathCacheNodePtrT&& other) noexcept : m_node(other.m_node) { other.m_node = nullptr; }
    ~CPathCacheNodePtrT()
    {
        if (m_node != nullptr) m_node->Release();
    }
    CPathCacheNodePtrT& operator=(const CPathCacheNodePtrT& other) noexcept
    {
        CPathCacheNodePtrT(other).swap(*this);
        return *this;
    }
    CPathCacheNodePtrT& operator=(CPathCacheNodePtrT&& other) noexcept
    {
        CPathCacheNodePtrT(std::move(other)).swap(*this);
        return *this;
    }
    void swap(CPathCacheNodePtrT& other) noexcept { std::swap(m_node, other.m_node); }
    void reset() noexcept { CPathCacheNodePtrT().swap(*this); }

    Node* get() const noexcept { return m_node; }
    Node& operator*() const noexcept { return *m_node; }
    Node* operator->() const noexcept { return m_node; }
    explicit operator bool() const noexcept { return m_node != nullptr; }

    friend bool operator==(const CPathCacheNodePtrT& a, const CPathCacheNodePtrT& b) { return a.m_node == b.m_node; }
    friend bool operator!=(const CPathCacheNodePtrT& a, const CPathCacheNodePtrT& b) { return a.m_node != b.m_node; }

private:
    Node* m_node;
};

// A node's children: the indices of the child nodes sorted by name
// (__less_fscase_cmp), then a short unsorted tail of the latest inserts. The
// tail keeps an insert into a folder of a million entries from moving the
// whole array each time; it is merged in once it passes about the square root
// of the sorted part, and before anyone iterates (GetChildren), so iteration
// is always in key order. Only a node that has children has such a record: a
// file's node refers to the one shared empty record.
template <typename _type, bool _ordered>
class CPathCacheChildrenT {
public:
    typedef CPathCacheNodeT<_type, _ordered> Node;
    typedef CPathCacheNodePtrT<_type, _ordered> CacheNodePtr;
    typedef CPathCacheStoreT<_type, _ordered> Store;
    typedef std::pair<std::string, CacheNodePtr> value_type;

    // A position among the children. Dereferencing makes the name string and
    // the shared handle of the child (a map entry's view); ChildName and
    // ChildNode read them without that cost.
    class iterator {
    public:
        typedef std::forward_iterator_tag iterator_category;
        typedef CPathCacheChildrenT::value_type value_type;
        typedef std::ptrdiff_t difference_type;
        typedef value_type* pointer;
        typedef value_type& reference;

        iterator() : m_children(nullptr), m_index(0) {}
        iterator(const CPathCacheChildrenT* children, uint32_t index) : m_children(children), m_index(index) {}

        value_type& operator*() const { return Load(); }
        value_type* operator->() const { return &Load(); }
        iterator& operator++()
        {
            ++m_index;
            return *this;
        }
        iterator operator++(int)
        {
            iterator before(m_children, m_index);
            ++m_index;
            return before;
        }
        bool operator==(const iterator& other) const
        {
            return m_index == other.m_index && m_children == other.m_children;
        }
        bool operator!=(const iterator& other) const { return !(*this == other); }

        Node* ChildNode() const { return m_children->At(m_index); }
        const char* ChildName() const { return ChildNode()->GetName(); }

    private:
        value_type& Load() const
        {
            Node* node = ChildNode();
            m_value.first.assign(node->GetName());
            m_value.second = CacheNodePtr(node);
            return m_value;
        }

        const CPathCacheChildrenT* m_children;
        uint32_t m_index;
        mutable value_type m_value;
    };
    typedef iterator const_iterator;

    explicit CPathCacheChildrenT(const Store* store) : m_store(store), m_nodes(nullptr), m_count(0), m_capacity(0), m_sorted(0)
    {
    }
    ~CPathCacheChildrenT() { std::free(m_nodes); }
    CPathCacheChildrenT(const CPathCacheChildrenT&) = delete;
    CPathCacheChildrenT& operator=(const CPathCacheChildrenT&) = delete;

    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, m_count); }
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }

    // The child of that name, or null.
    Node* Find(std::string_view name) const
    {
        uint32_t place = 0;
        return Locate(name, 0, m_sorted, place);
    }
    // As Find; a found child's place goes to place.
    Node* Find(std::string_view name, uint32_t& place) const { return Locate(name, 0, m_sorted, place); }

    // As Find, for names asked in the order of the array, as a folder's
    // entries come from a scan or from a directory-change file: the place
    // after hint is tried first, and a name beyond the last sorted one is
    // looked for in the unsorted tail alone. A found child's place goes to
    // hint; any hint is safe, a stale one costs one compare.
    Node* FindNear(std::string_view name, uint32_t& hint) const
    {
        const uint32_t next = hint + 1;
        if (next < m_count) {
            Node* node = At(next);
            if (Compare(node->GetName(), name) == 0) {
                hint = next;
                return node;
            }
        }
        uint32_t last = m_sorted;
        if (last > 0) {
            const int order = Compare(At(last - 1)->GetName(), name);
            if (order == 0) {
                hint = last - 1;
                return At(last - 1);
            }
            if (order < 0) return Locate(name, last, last, hint);
            --last;
        }
        return Locate(name, 0, last, hint);
    }

    // Room for one more child; false when memory is out. Small arrays double,
    // large ones grow by half: a folder's array stays close to its size.
    bool Reserve()
    {
        if (m_count < m_capacity) return true;
        if (m_count >= (1u << 30)) return false;
        const uint32_t capacity = m_capacity < 2 ? 2 : m_capacity < 16 ? m_capacity * 2 : m_capacity + m_capacity / 2;
        void* grown = std::realloc(m_nodes, capacity * sizeof(uint32_t));
        if (grown == nullptr) return false;
        m_nodes = static_cast<uint32_t*>(grown);
        m_capacity = capacity;
        return true;
    }
    // After Reserve, and only for a name Find did not find.
    void Append(uint32_t index)
    {
        // Names that come in key order (a directory-change file being loaded)
        // extend the sorted part, so that no lookup scans a tail for them.
        if (m_sorted == m_count &&
            (m_count == 0 || std::strcmp(At(m_count - 1)->GetName(), m_store->NodeAt(index)->GetName()) < 0)) {
            m_nodes[m_count++] = index;
            m_sorted = m_count;
            return;
        }
        m_nodes[m_count++] = index;
        const uint32_t tail = m_count - m_sorted;
        if (tail > 16 && static_cast<uint64_t>(tail) * tail > 2 * static_cast<uint64_t>(m_sorted)) Settle();
    }
    // A name that sorts after every child (and no unsorted tail): neither in
    // the array nor out of order once appended.
    bool IsAfterAll(std::string_view name) const
    {
        return m_sorted == m_count && (m_count == 0 || Compare(At(m_count - 1)->GetName(), name) < 0);
    }
    // After Reserve, and only for a name IsAfterAll accepted.
    void AppendLast(uint32_t index)
    {
        m_nodes[m_count++] = index;
        m_sorted = m_count;
    }
    void Settle() const
    {
        if (m_sorted == m_count) return;
        const Store* store = m_store;
        auto less = [store](uint32_t a, uint32_t b) {
            return std::strcmp(store->NodeAt(a)->GetName(), store->NodeAt(b)->GetName()) < 0;
        };
        std::sort(m_nodes + m_sorted, m_nodes + m_count, less);
        std::inplace_merge(m_nodes, m_nodes + m_sorted, m_nodes + m_count, less);
        m_sorted = m_count;
    }

    Node* At(uint32_t position) const { return m_store->NodeAt(m_nodes[position]); }

    // The record moved into another store whose node indices are these plus
    // shift (CPathCacheStoreT::Adopt).
    void Rebase(const Store* store, uint32_t shift)
    {
        m_store = store;
        for (uint32_t i = 0; i < m_count; ++i) m_nodes[i] += shift;
    }

private:
    // The child of that name among the sorted places [first, last) and the
    // unsorted tail; its place goes to place.
    Node* Locate(std::string_view name, uint32_t first, uint32_t last, uint32_t& place) const
    {
        while (first < last) {
            const uint32_t middle = first + (last - first) / 2;
            Node* node = At(middle);
            int order = Compare(node->GetName(), name);
            if (order == 0) {
                place = middle;
                return node;
            }
            if (order < 0)
                first = middle + 1;
            else
                last = middle;
        }
        for (uint32_t i = m_sorted; i < m_count; ++i) {
            Node* node = At(i);
            if (Compare(node->GetName(), name) == 0) {
                place = i;
                return node;
            }
        }
        return nullptr;
    }

    // strcmp order of a stored name against a component (which holds no NUL).
    static int Compare(const char* stored, std::string_view name)
    {
        int order = std::strncmp(stored, name.data(), name.size());
        if (order != 0) return order;
        return stored[name.size()] == '\0' ? 0 : 1;
    }

    const Store* m_store;
    uint32_t* m_nodes; // node indices in the store
    uint32_t m_count;
    uint32_t m_capacity;
    mutable uint32_t m_sorted;
};

template <typename _type, bool _ordered>
class CPathCacheNodeT {
public:
    typedef _type data_type;
    typedef CPathCacheNodePtrT<_type, _ordered> CacheNodePtr;
    typedef CPathCacheChildrenT<_type, _ordered> CacheNodeMap;
    typedef typename CacheNodeMap::iterator CacheNodeMapIterator;

    CPathCacheNodeT(const CPathCacheNodeT&) = delete;
    CPathCacheNodeT& operator=(const CPathCacheNodeT&) = delete;

    data_type& GetData() { return m_data; }
    const data_type& GetData() const { return m_data; }
    void SetData(const data_type& value)
    {
        m_data = value;
        SetContentPresent();
    }
    // Empty for the root, and once the parent no longer exists: when the tree
    // and its copies are gone and no handle holds the parent or a node above it.
    CacheNodePtr GetParent() const;
    // In key order (merges the unsorted tail first).
    CacheNodeMap& GetChildren()
    {
        CacheNodeMap& children = Children();
        children.Settle();
        return children;
    }
    const CacheNodeMap& GetChildren() const
    {
        CacheNodeMap& children = Children();
        children.Settle();
        return children;
    }
    // Whether the node has a child (without putting them in order).
    bool HasChildren() const;
    BPathCacheNodeFlags& GetNodeFlags() { return m_flags; }
    bool IsContentPresent() const { return m_flags.IsSet(BPathCacheNodeFlags::PATHCACHE_NODE_CONTENT); }
    void SetContentPresent() { m_flags.Set(BPathCacheNodeFlags::PATHCACHE_NODE_CONTENT, true); }
    // The node's own name (its key below its parent); "" for the root.
    const char* GetName() const;

    // The size of one node (the same for every node of a tree).
    LONGLONG GetMemoryUsed() const { return static_cast<LONGLONG>(sizeof(*this)); }

private:
    friend class CPathCacheStoreT<_type, _ordered>;
    friend class CPathCacheChildrenT<_type, _ordered>;
    friend class CPathCacheNodePtrT<_type, _ordered>;
    friend class CPathCacheTreeT<_type, _ordered>;

    CPathCacheNodeT(uint32_t parent, uint32_t name) : m_handles(0), m_parent(parent), m_name(name), m_children(~0u), m_data()
    {
    }
    ~CPathCacheNodeT() {}
    void Acquire();
    void Release();
    // The children record, or the shared empty one; not put in order.
    CacheNodeMap& Children() const;

    // Links are 32-bit references into the node's store (which every node
    // finds from its own address): the parent's index, the name's place in
    // the name arena and the children record, each ~0 for none. The store
    // owns every node, so no link needs a count.
    BPathCacheNodeFlags m_flags;
    std::atomic<uint32_t> m_handles;
    uint32_t m_parent;
    uint32_t m_name;
    uint32_t m_children;
    data_type m_data;
};

// Every node of a tree and its copies: nodes in aligned blocks (so that a node
// finds its store from its own address, without a pointer of its own), names
// in a bump arena, children records in blocks of their own. Nodes, names and
// records are referred to by 32-bit indices. Nodes are never freed one by one
// (the tree only grows); everything goes with the last owner or handle.
template <typename _type, bool _ordered>
class CPathCacheStoreT {
public:
    typedef CPathCacheNodeT<_type, _ordered> Node;
    typedef CPathCacheChildrenT<_type, _ordered> Children;
    static constexpr uint32_t kNone = ~0u;

    // The root is allocated with the throwing allocation.
    CPathCacheStoreT() : m_refs(1), m_owners(1), m_nameLeft(0), m_nameCursor(0), m_chunkBlocks(0), m_chunkLeft(0), m_chunkNext(nullptr)
    {
        m_root = NewNode(kNone, std::string_view());
        if (m_root == nullptr) {
            Free();
            throw std::bad_alloc();
        }
    }
    ~CPathCacheStoreT() { Free(); }
    CPathCacheStoreT(const CPathCacheStoreT&) = delete;
    CPathCacheStoreT& operator=(const CPathCacheStoreT&) = delete;

    static CPathCacheStoreT* Of(const Node* node) { return BlockOf(node)->store; }

    Node* Root() const { return m_root; }
    // Every node made, the root included.
    size_t NodeCount() const { return m_nodeCount; }
    void AddOwner()
    {
        m_owners.fetch_add(1, std::memory_order_relaxed);
        Ref();
    }
    void DropOwner()
    {
        m_owners.fetch_sub(1, std::memory_order_acq_rel);
        Unref();
    }
    bool HasOwner() const { return m_owners.load(std::memory_order_acquire) > 0; }
    void Ref() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void Unref()
    {
        if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    Node* NodeAt(uint32_t index) const
    {
        return NodesOf(static_cast<SBlock*>(m_blocks.items[index >> kSlotBits])) + (index & kSlotMask);
    }
    const char* NameAt(uint32_t ref) const
    {
        return ref == kNone ? "" : static_cast<const char*>(m_nameBlocks.items[ref >> 16]) + (ref & 0xFFFF);
    }
    Children& ChildrenAt(uint32_t ref) const
    {
        return static_cast<Children*>(m_childBlocks.items[ref >> kRecordBits])[ref & kRecordMask];
    }
    // The record of a node without children.
    static Children& NoChildren()
    {
        static Children none(nullptr);
        return none;
    }

    // A new child of parent; null when memory is out (one allocation as the
    // fault injection counts them), leaving the parent's children as they were.
    Node* AddChild(Node* parent, std::string_view name) { return NewChild(parent, name, false); }
    // The same for a name that the parent's children record accepts with
    // IsAfterAll (paths loaded in key order): no order check.
    Node* AddLastChild(Node* parent, std::string_view name) { return NewChild(parent, name, true); }
    // A node of this store as a child of parent, of this store too, where
    // the node's name is not among parent's children; false when memory is
    // out (nothing changed).
    bool Relink(Node* parent, Node* child)
    {
        Children* children = RoomBelow(parent);
        if (children == nullptr) return false;
        child->m_parent = IndexOf(parent);
        children->Append(IndexOf(child));
        return true;
    }

    // Where the blocks of an adopted store stand in this one, and what its
    // references move by.
    struct SAdopted {
        uint32_t firstBlock = 0, blocks = 0;
        uint32_t firstRecordBlock = 0, recordBlocks = 0, recordsInLast = 0;
        uint32_t nameShift = 0;
        Node* root = nullptr; // the adopted store's root, now a node of this one
    };
    // Takes every block of other after this store's own, other left empty
    // (for its owner to drop). other's links still hold its own numbers until
    // Rebase moves them: no node of other is read before. False (nothing
    // taken) when the indices would not fit or memory is out.
    bool Adopt(CPathCacheStoreT& other, SAdopted& adopted)
    {
        if (static_cast<uint64_t>(m_blocks.count) + other.m_blocks.count >= (1u << (32 - kSlotBits)) - 1 ||
            static_cast<uint64_t>(m_childBlocks.count) + other.m_childBlocks.count >= (1u << (32 - kRecordBits)) - 1 ||
            static_cast<uint64_t>(m_nameBlocks.count) + other.m_nameBlocks.count >= 0xFFFF)
            return false;
        if (!Grow(m_blocks, other.m_blocks) || !Grow(m_chunks, other.m_chunks) || !Grow(m_childBlocks, other.m_childBlocks) ||
            !Grow(m_nameBlocks, other.m_nameBlocks))
            return false;
        adopted.firstBlock = m_blocks.count;
        adopted.blocks = other.m_blocks.count;
        adopted.firstRecordBlock = m_childBlocks.count;
        adopted.recordBlocks = other.m_childBlocks.count;
        adopted.recordsInLast = other.m_recordsUsed;
        adopted.nameShift = m_nameBlocks.count;
        adopted.root = other.m_root;
        if (other.m_childBlocks.count != 0 && m_childBlocks.count != 0) {
            // Every block but the last holds a whole block of records (Free
            // ends them all): the rest of this one are made empty.
            Children* records = static_cast<Children*>(m_childBlocks.items[m_childBlocks.count - 1]);
            for (; m_recordsUsed <= kRecordMask; ++m_recordsUsed) new (records + m_recordsUsed) Children(this);
        }
        if (other.m_childBlocks.count != 0) m_recordsUsed = other.m_recordsUsed;
        Take(m_blocks, other.m_blocks);
        Take(m_chunks, other.m_chunks);
        Take(m_childBlocks, other.m_childBlocks);
        Take(m_nameBlocks, other.m_nameBlocks);
        m_nodeCount += other.m_nodeCount;
        other.m_nodeCount = 0;
        other.m_root = nullptr;
        return true;
    }
    // The adopted nodes' and records' links made this store's. Touches only
    // what Adopt took: adoptions of several stores may be rebased at once,
    // while nothing else uses this store.
    void Rebase(const SAdopted& adopted)
    {
        const uint32_t nodeShift = adopted.firstBlock << kSlotBits;
        const uint32_t recordShift = adopted.firstRecordBlock << kRecordBits;
        const uint32_t nameShift = adopted.nameShift << 16;
        for (uint32_t b = adopted.firstBlock; b < adopted.firstBlock + adopted.blocks; ++b) {
            SBlock* block = static_cast<SBlock*>(m_blocks.items[b]);
            block->store = this;
            block->number = b;
            Node* nodes = NodesOf(block);
            for (uint32_t i = 0; i < block->used; ++i) {
                Node& node = nodes[i];
                if (node.m_parent != kNone) node.m_parent += nodeShift;
                if (node.m_name != kNone) node.m_name += nameShift;
                if (node.m_children != kNone) node.m_children += recordShift;
            }
        }
        for (uint32_t b = 0; b < adopted.recordBlocks; ++b) {
            Children* records = static_cast<Children*>(m_childBlocks.items[adopted.firstRecordBlock + b]);
            const uint32_t used = b + 1 == adopted.recordBlocks ? adopted.recordsInLast : kRecordMask + 1;
            for (uint32_t i = 0; i < used; ++i) records[i].Rebase(this, nodeShift);
        }
    }

private:
    static constexpr uintptr_t kBlockBytes = 64 * 1024;
    static constexpr size_t kNameBlockBytes = 64 * 1024;
    static constexpr uint32_t kSlotBits = 12;
    static constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
    static constexpr uint32_t kRecordBits = 10;
    static constexpr uint32_t kRecordMask = (1u << kRecordBits) - 1;
    // Node blocks come in chunks of up to this many, so that aligning them
    // costs one alignment per chunk and not one per block.
    static constexpr uint32_t kMaxChunkBlocks = 16;

    struct SBlock {
        CPathCacheStoreT* store;
        uint32_t number;
        uint32_t used;
    };
    static constexpr size_t kNodesOffset = (sizeof(SBlock) + alignof(Node) - 1) / alignof(Node) * alignof(Node);
    static constexpr uint32_t kNodesPerBlock = static_cast<uint32_t>((kBlockBytes - kNodesOffset) / sizeof(Node));
    static_assert(kNodesPerBlock <= kSlotMask, "a block's slots fit an index");

    // A growing array of pointers that reports running out of memory instead
    // of throwing.
    struct SPointers {
        void** items = nullptr;
        uint32_t count = 0;
        uint32_t capacity = 0;
        bool Push(void* item)
        {
            if (count == capacity) {
                const uint32_t grown = capacity == 0 ? 8 : capacity * 2;
                void* memory = std::realloc(items, grown * sizeof(void*));
                if (memory == nullptr) return false;
                items = static_cast<void**>(memory);
                capacity = grown;
            }
            items[count++] = item;
            return true;
        }
        void Release()
        {
            std::free(items);
            items = nullptr;
            count = capacity = 0;
        }
    };

    static bool Grow(SPointers& to, const SPointers& from)
    {
        if (to.count + from.count <= to.capacity) return true;
        const uint32_t capacity = to.count + from.count;
        void* memory = std::realloc(to.items, capacity * sizeof(void*));
        if (memory == nullptr) return false;
        to.items = static_cast<void**>(memory);
        to.capacity = capacity;
        return true;
    }
    // After Grow: from's items appended to to, from left empty.
    static void Take(SPointers& to, SPointers& from)
    {
        for (uint32_t i = 0; i < from.count; ++i) to.items[to.count++] = from.items[i];
        from.Release();
    }

    static SBlock* BlockOf(const Node* node)
    {
        return reinterpret_cast<SBlock*>(reinterpret_cast<uintptr_t>(node) & ~(kBlockBytes - 1));
    }
    static Node* NodesOf(SBlock* block)
    {
        return reinterpret_cast<Node*>(reinterpret_cast<char*>(block) + kNodesOffset);
    }
    static uint32_t IndexOf(const Node* node)
    {
        SBlock* block = BlockOf(node);
        return (block->number << kSlotBits) | static_cast<uint32_t>(node - NodesOf(block));
    }

    Node* NewChild(Node* parent, std::string_view name, bool last)
    {
        if (FXFaultInjection::ShouldFailAllocation()) return nullptr;
        Children* children = RoomBelow(parent);
        if (children == nullptr) return nullptr;
        Node* child = NewNode(IndexOf(parent), name);
        if (child == nullptr) return nullptr;
        if (last)
            children->AppendLast(IndexOf(child));
        else
            children->Append(IndexOf(child));
        return child;
    }

    // parent's children record with room for one more child; null when
    // memory is out.
    Children* RoomBelow(Node* parent)
    {
        if (parent->m_children == kNone) {
            const uint32_t record = NewChildren();
            if (record == kNone) return nullptr;
            parent->m_children = record;
        }
        Children& children = ChildrenAt(parent->m_children);
        return children.Reserve() ? &children : nullptr;
    }

    void Free()
    {
        for (uint32_t b = 0; b < m_blocks.count; ++b) {
            SBlock* block = static_cast<SBlock*>(m_blocks.items[b]);
            Node* nodes = NodesOf(block);
            for (uint32_t i = 0; i < block->used; ++i) nodes[i].~Node();
        }
        for (uint32_t b = 0; b < m_childBlocks.count; ++b) {
            Children* records = static_cast<Children*>(m_childBlocks.items[b]);
            const uint32_t used = b + 1 == m_childBlocks.count ? m_recordsUsed : kRecordMask + 1;
            for (uint32_t i = 0; i < used; ++i) records[i].~Children();
            std::free(records);
        }
        for (uint32_t c = 0; c < m_chunks.count; ++c) std::free(m_chunks.items[c]);
        for (uint32_t n = 0; n < m_nameBlocks.count; ++n) std::free(m_nameBlocks.items[n]);
        m_blocks.Release();
        m_childBlocks.Release();
        m_chunks.Release();
        m_nameBlocks.Release();
    }

    // A fresh aligned node block, taken from the current chunk.
    SBlock* NewBlock()
    {
        if (m_blocks.count >= (1u << (32 - kSlotBits)) - 1) return nullptr;
        if (m_chunkLeft == 0) {
            const uint32_t blocks = m_chunkBlocks == 0 ? 1 : std::min(m_chunkBlocks * 2, kMaxChunkBlocks);
            void* memory = std::aligned_alloc(kBlockBytes, blocks * kBlockBytes);
            if (memory == nullptr) return nullptr;
            if (!m_chunks.Push(memory)) {
                std::free(memory);
                return nullptr;
            }
            m_chunkBlocks = blocks;
            m_chunkLeft = blocks;
            m_chunkNext = static_cast<char*>(memory);
        }
        if (!m_blocks.Push(m_chunkNext)) return nullptr;
        SBlock* block = new (m_chunkNext) SBlock{this, m_blocks.count - 1, 0};
        m_chunkNext += kBlockBytes;
        --m_chunkLeft;
        return block;
    }

    Node* NewNode(uint32_t parent, std::string_view name)
    {
        SBlock* block = m_blocks.count == 0 ? nullptr : static_cast<SBlock*>(m_blocks.items[m_blocks.count - 1]);
        if (block == nullptr || block->used == kNodesPerBlock) {
            block = NewBlock();
            if (block == nullptr) return nullptr;
        }
        uint32_t stored = kNone;
        if (!CopyName(name, stored)) return nullptr;
        Node* node = new (NodesOf(block) + block->used) Node(parent, stored);
        ++block->used;
        ++m_nodeCount;
        return node;
    }

    uint32_t NewChildren()
    {
        if (m_childBlocks.count == 0 || m_recordsUsed == kRecordMask + 1) {
            if (m_childBlocks.count >= (1u << (32 - kRecordBits)) - 1) return kNone;
            void* memory = std::malloc((kRecordMask + 1) * sizeof(Children));
            if (memory == nullptr) return kNone;
            if (!m_childBlocks.Push(memory)) {
                std::free(memory);
                return kNone;
            }
            m_recordsUsed = 0;
        }
        Children* records = static_cast<Children*>(m_childBlocks.items[m_childBlocks.count - 1]);
        new (records + m_recordsUsed) Children(this);
        return ((m_childBlocks.count - 1) << kRecordBits) | m_recordsUsed++;
    }

    // The name's reference: its block's number and its offset in the block.
    bool CopyName(std::string_view name, uint32_t& ref)
    {
        ref = kNone;
        if (name.empty()) return true;
        const size_t need = name.size() + 1;
        char* target;
        if (m_nameBlocks.count >= 0xFFFF) return false;
        if (need > kNameBlockBytes / 8) {
            // A long name gets a block of its own, so that it wastes no arena.
            target = static_cast<char*>(std::malloc(need));
            if (target == nullptr) return false;
            if (!m_nameBlocks.Push(target)) {
                std::free(target);
                return false;
            }
            ref = (m_nameBlocks.count - 1) << 16;
        } else {
            if (need > m_nameLeft) {
                void* block = std::malloc(kNameBlockBytes);
                if (block == nullptr) return false;
                if (!m_nameBlocks.Push(block)) {
                    std::free(block);
                    return false;
                }
                m_nameArena = m_nameBlocks.count - 1;
                m_nameCursor = 0;
                m_nameLeft = kNameBlockBytes;
            }
            target = static_cast<char*>(m_nameBlocks.items[m_nameArena]) + m_nameCursor;
            ref = (m_nameArena << 16) | m_nameCursor;
            m_nameCursor += static_cast<uint32_t>(need);
            m_nameLeft -= need;
        }
        std::memcpy(target, name.data(), name.size());
        target[name.size()] = '\0';
        return true;
    }

    std::atomic<long> m_refs;   // owners and handles
    std::atomic<long> m_owners; // the tree and its copies
    SPointers m_blocks;         // node blocks by number
    SPointers m_chunks;         // what the node blocks were carved from
    SPointers m_childBlocks;    // children records, kRecordMask + 1 a block
    SPointers m_nameBlocks;     // name arena blocks and long names by number
    uint32_t m_recordsUsed = 0; // in the newest children block
    size_t m_nodeCount = 0;
    size_t m_nameLeft;
    uint32_t m_nameCursor;
    uint32_t m_nameArena = 0;   // the number of the arena block being filled
    uint32_t m_chunkBlocks;     // blocks in the newest chunk
    uint32_t m_chunkLeft;       // of them not yet handed out
    char* m_chunkNext;
    Node* m_root;
};

template <typename _type, bool _ordered>
void CPathCacheNodeT<_type, _ordered>::Acquire()
{
    m_handles.fetch_add(1, std::memory_order_relaxed);
    CPathCacheStoreT<_type, _ordered>::Of(this)->Ref();
}

template <typename _type, bool _ordered>
void CPathCacheNodeT<_type, _ordered>::Release()
{
    m_handles.fetch_sub(1, std::memory_order_release);
    CPathCacheStoreT<_type, _ordered>::Of(this)->Unref();
}

template <typename _type, bool _ordered>
const char* CPathCacheNodeT<_type, _ordered>::GetName() const
{
    return CPathCacheStoreT<_type, _ordered>::Of(this)->NameAt(m_name);
}

template <typename _type, bool _ordered>
typename CPathCacheNodeT<_type, _ordered>::CacheNodeMap& CPathCacheNodeT<_type, _ordered>::Children() const
{
    typedef CPathCacheStoreT<_type, _ordered> Store;
    if (m_children == Store::kNone) return Store::NoChildren();
    return Store::Of(this)->ChildrenAt(m_children);
}

template <typename _type, bool _ordered>
bool CPathCacheNodeT<_type, _ordered>::HasChildren() const
{
    // A record can stay empty when the first child's allocation failed.
    return m_children != CPathCacheStoreT<_type, _ordered>::kNone && !Children().empty();
}

template <typename _type, bool _ordered>
typename CPathCacheNodeT<_type, _ordered>::CacheNodePtr CPathCacheNodeT<_type, _ordered>::GetParent() const
{
    typedef CPathCacheStoreT<_type, _ordered> Store;
    if (m_parent == Store::kNone) return CacheNodePtr();
    const Store* store = Store::Of(this);
    CPathCacheNodeT* parent = store->NodeAt(m_parent);
    if (!store->HasOwner()) {
        // A node exists while a handle holds it or a node above it.
        const CPathCacheNodeT* held = parent;
        while (held != nullptr && held->m_handles.load(std::memory_order_acquire) == 0)
            held = held->m_parent == Store::kNone ? nullptr : store->NodeAt(held->m_parent);
        if (held == nullptr) return CacheNodePtr();
    }
    return CacheNodePtr(parent);
}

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

    // child: the index of the child last entered; meaningful once started is 1.
    struct IterationInfo {
        int32_t started;
        std::string path;
        CacheNodePtr node;
        uint32_t child;
    };

    CPathCacheNodeIteratorT(const std::string& startPath, const CacheNodePtr& startNode, char delimiter,
                            bool exposeRoot)
        : m_delimiter(delimiter), m_exposeRoot(exposeRoot)
    {
        if (startNode) m_stack.push_back(IterationInfo{0, startPath, startNode, 0});
    }
    virtual ~CPathCacheNodeIteratorT() {}

    CPathCacheNodeIteratorT& operator++()
    {
        while (!m_stack.empty()) {
            IterationInfo& top = m_stack.back();
            if (top.started == 0) {
                top.child = 0;
                top.started = 1;
            } else {
                ++top.child;
            }
            if (top.child < top.node->GetChildren().size()) break;
            m_stack.pop_back();
        }
        if (m_stack.empty()) return *this;
        IterationInfo& top = m_stack.back();
        CacheNodeMapIterator position(&top.node->GetChildren(), top.child);
        const char* name = position.ChildName();
        const size_t nameLength = std::strlen(name);
        std::string path;
        path.reserve(top.path.size() + 1 + nameLength);
        path += top.path;
        path += m_delimiter;
        path.append(name, nameLength);
        CacheNodePtr child(position.ChildNode());
        m_stack.push_back(IterationInfo{0, std::move(path), std::move(child), 0});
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
    CPathCacheTreeT() : m_store(nullptr) { Initialize(); }
    // The copy shares the nodes: an insert through either is seen through both.
    CPathCacheTreeT(const CPathCacheTreeT& other)
        : m_delimiter(other.m_delimiter),
          m_bothSlashes(other.m_bothSlashes),
          m_exposeRoot(other.m_exposeRoot),
          m_store(other.m_store),
          m_writeProtected(other.m_writeProtected)
    {
        m_store->AddOwner();
    }
    CPathCacheTreeT& operator=(const CPathCacheTreeT&) = delete;
    virtual ~CPathCacheTreeT()
    {
        if (m_store != nullptr) m_store->DropOwner();
    }

    void Initialize()
    {
        m_delimiter = '/';
        m_bothSlashes = false;
        m_exposeRoot = true;
        Store* store = new Store();
        if (m_store != nullptr) m_store->DropOwner();
        m_store = store;
        m_writeProtected = false;
        m_lastParent = nullptr;
    }

    CacheNodePtr GetRoot() const { return CacheNodePtr(m_store->Root()); }
    // The nodes of the tree and its copies, the root included.
    size_t GetNodeCount() const { return m_store->NodeCount(); }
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
        CacheNode* node = nullptr;
        CZuError e = Descend(path, &node);
        if (e.IsError()) return e.Push(FXLOC);
        Update<_update>(*node, value);
        return CZuError::Success();
    }

    // Stores the value in a node of this tree as InsertOrUpdate stores it for
    // the node's path: directly into a node without content, else what
    // _update::OnExists(stored, value) gives.
    template <typename _update>
    static void Update(CacheNode& node, const data_type& value)
    {
        if (!node.IsContentPresent())
            node.SetData(value);
        else
            node.SetData(_update::OnExists(node.GetData(), value));
    }

    // The first value stored for a path stays.
    CZuError Insert(const std::string& path, const data_type& value)
    {
        CZuError e = InsertOrUpdate<LeaveDataAlone<data_type>>(path, value);
        if (e.IsError()) return e.Push(FXLOC);
        return e;
    }

    // A load of paths in key order (a directory-change file: a folder line,
    // its files, then its sub-folders), with Insert's rule: the first value
    // stored for a path stays. The cursor keeps the nodes along the path it
    // inserted last, so that a path descends only from the component where
    // it parts from that one; a name that sorts after all of its folder's
    // children is appended without a search. node receives the path's node
    // (null on error 14, which leaves the cursor empty). The searches' short
    // cuts are not touched.
    // The path inserted last (up to its first NUL), its components (views
    // into path), the node of each and the number of them in use.
    struct SInsertCursor {
        std::string path;
        std::vector<std::string_view> parts;
        std::vector<CacheNode*> nodes;
        size_t count = 0;
    };
    CZuError InsertAlong(SInsertCursor& cursor, const std::string& path, const data_type& value, CacheNode*& node)
    {
        node = nullptr;
        CacheNode* current = m_store->Root();
        size_t depth = 0;
        const char* const start = path.c_str();
        if (!IsRootPath(path)) {
            bool along = true;
            const char* at = start;
            for (bool last = false; !last; ++depth) {
                const std::string_view name = NextComponent(at, last);
                CacheNode* child = nullptr;
                if (along && depth < cursor.count && cursor.parts[depth] == name) {
                    child = cursor.nodes[depth];
                } else {
                    along = false;
                    child = ChildOrNew(current, name);
                    if (child == nullptr) {
                        cursor.count = 0;
                        return FXErrorUtil::ErrorWin32(FXLOC, 14);
                    }
                }
                if (depth == cursor.nodes.size()) {
                    cursor.nodes.push_back(child);
                    cursor.parts.push_back(name);
                } else {
                    cursor.nodes[depth] = child;
                    cursor.parts[depth] = name; // into path until the path is kept below
                }
                current = child;
            }
        }
        // The kept components point into the kept copy of the path.
        const size_t length = std::strlen(start);
        cursor.path.assign(start, length);
        for (size_t i = 0; i < depth; ++i)
            cursor.parts[i] = std::string_view(cursor.path.data() + (cursor.parts[i].data() - start), cursor.parts[i].size());
        cursor.count = depth;
        if (!current->IsContentPresent()) current->SetData(value);
        node = current;
        return CZuError::Success();
    }

    // parent's child of that name with Insert's rule. name is one component:
    // not empty, without a delimiter or a NUL. Error 14 when the node cannot
    // be allocated.
    // Trees loaded apart (parts of one large file read at once) joined into
    // this one: TakePart moves a part's nodes into this tree's store (the
    // part left empty); RebasePart makes their links this store's, for
    // several parts at once (a thread each) while nothing else uses the
    // tree; JoinPart then puts the part's paths into this tree, parts in
    // their order. A path already here keeps its data, as a second insert of
    // it would. Error 14 when memory is out.
    struct SPart {
        typename CPathCacheStoreT<_type, _ordered>::SAdopted adopted;
    };
    CZuError TakePart(CPathCacheTreeT& part, SPart& taken)
    {
        if (!m_store->Adopt(*part.m_store, taken.adopted)) return FXErrorUtil::ErrorWin32(FXLOC, 14);
        return CZuError::Success();
    }
    void RebasePart(const SPart& taken) { m_store->Rebase(taken.adopted); }
    CZuError JoinPart(const SPart& taken)
    {
        CacheNode* root = m_store->Root();
        if (!root->IsContentPresent() && taken.adopted.root->IsContentPresent()) root->SetData(taken.adopted.root->GetData());
        return JoinBelow(root, taken.adopted.root);
    }

    CZuError InsertChild(CacheNode* parent, std::string_view name, const data_type& value, CacheNode*& node)
    {
        node = ChildOrNew(parent, name);
        if (node == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 14);
        if (!node->IsContentPresent()) node->SetData(value);
        return CZuError::Success();
    }

    // The nearest node holding content among the path's own node and its
    // existing ancestors up to the root. node is written only when the answer
    // is not PATHCACHE_RESULT_NONE.
    EPathCacheResult Search(const std::string& path, CacheNodePtr& node)
    {
        CacheNode* found = nullptr;
        EPathCacheResult r = SearchContent(path, &found, nullptr);
        if (r != EPathCacheResult::PATHCACHE_RESULT_NONE) node = CacheNodePtr(found);
        return r;
    }

    // As the node overload; copies the found node's data into value, which is
    // left as passed with PATHCACHE_RESULT_NONE.
    EPathCacheResult Search(const std::string& path, data_type& value)
    {
        CacheNode* found = nullptr;
        EPathCacheResult r = SearchContent(path, &found, nullptr);
        if (r != EPathCacheResult::PATHCACHE_RESULT_NONE) value = found->GetData();
        return r;
    }

    // As the data overload, for an owner whose lookups come folder by folder
    // (a scan's items): the search keeps the parent it reached, as an insert
    // does, so that the next path in the same folder is looked up below it
    // without a descent from the root. own receives the path's own node, with
    // or without content, or null when the path has no node; the node stays
    // where it is while the tree exists (nodes never move or go), and the
    // owner uses it as it uses the tree, under its own lock. Unlike the other
    // searches this one writes to the tree: no two may run at once.
    EPathCacheResult SearchFolderWise(const std::string& path, data_type& value, CacheNode*& own)
    {
        CacheNode* found = nullptr;
        own = nullptr;
        EPathCacheResult r = SearchContent(path, &found, &own);
        if (r != EPathCacheResult::PATHCACHE_RESULT_NONE) value = found->GetData();
        return r;
    }

    // Finds or creates the path's node; a node without content receives a
    // value-initialised data_type (the caller fills it through GetData).
    CZuError SearchOrInsert(const std::string& path, CacheNodePtr& node, EPathCacheResult& result)
    {
        if (!_ordered) node.reset();
        CacheNode* found = nullptr;
        CZuError e = Descend(path, &found);
        if (e.IsError()) return e.Push(FXLOC);
        if (!found->IsContentPresent()) found->SetData(data_type());
        node = CacheNodePtr(found);
        result = EPathCacheResult::PATHCACHE_RESULT_SELF;
        return CZuError::Success();
    }

    // The deepest existing node along the path, regardless of content; never
    // PATHCACHE_RESULT_NONE.
    EPathCacheResult SearchIgnoreContent(const std::string& path, CacheNodePtr& node)
    {
        CacheNode* const root = m_store->Root();
        if (IsRootPath(path)) {
            node = CacheNodePtr(root);
            return EPathCacheResult::PATHCACHE_RESULT_SELF;
        }
        CacheNode* current = root;
        const char* cursor = path.c_str();
        for (;;) {
            bool last = false;
            std::string_view name = NextComponent(cursor, last);
            CacheNode* child = current->Children().Find(name);
            if (child != nullptr) {
                if (last) {
                    node = CacheNodePtr(child);
                    return EPathCacheResult::PATHCACHE_RESULT_SELF;
                }
                current = child;
                continue;
            }
            if (last) {
                if (current == root && name.empty()) {
                    node = CacheNodePtr(root);
                    return EPathCacheResult::PATHCACHE_RESULT_SELF;
                }
                node = CacheNodePtr(current);
                return EPathCacheResult::PATHCACHE_RESULT_PARENT;
            }
            node = CacheNodePtr(current);
            return EPathCacheResult::PATHCACHE_RESULT_ANCESTOR;
        }
    }

    // Depth-first pre-order walk from the root; the root is visited with path
    // and name "/" at depth 1, /usr at depth 2. Returns the number of nodes
    // below the root whose OnNode returned true.
    int Walk(WalkCallback& callback)
    {
        return WalkNodes(std::string(), std::string(), m_store->Root(), 0, callback);
    }

    int WalkNodes(const std::string& path, const std::string& name, CacheNode* node, int level,
                  WalkCallback& callback)
    {
        if (node == nullptr) return 0;
        std::string buffer(level == 0 ? std::string() : path);
        return WalkPath(buffer, name, node, level, callback);
    }

    int WalkNode(WalkNodeCallback& callback) { return WalkNodes(GetRoot(), 0, callback); }

    // Pre-order, children in key order. The pending levels are kept on the
    // heap, not the stack: a path of any depth is walked.
    int WalkNodes(CacheNodePtr node, int level, WalkNodeCallback& callback)
    {
        if (!node) return 0;
        if (!callback.OnNode(level + 1, node)) return 0;
        struct Frame {
            CacheNode* node;
            uint32_t next;
            int level;
            int count;
        };
        std::vector<Frame> stack;
        node->GetChildren();
        stack.push_back(Frame{node.get(), 0, level, level == 0 ? 0 : 1});
        for (;;) {
            Frame& top = stack.back();
            if (top.next == top.node->Children().size()) {
                int count = top.count;
                stack.pop_back();
                if (stack.empty()) return count;
                stack.back().count += count;
                continue;
            }
            CacheNode* raw = CacheNodeMapIterator(&top.node->Children(), top.next).ChildNode();
            ++top.next;
            const int childLevel = top.level + 1;
            if (!callback.OnNode(childLevel + 1, CacheNodePtr(raw))) continue;
            raw->GetChildren();
            stack.push_back(Frame{raw, 0, childLevel, 1});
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

    // An estimate: per node its own size, per child entry the capacity a
    // string of its name would have and the size of a string object (the
    // figures of a tree whose names are string keys of a map). Arena slack,
    // child arrays and whatever a value points to are left out.
    LONGLONG GetMemoryUsed() { return GetMemoryUsed(m_store->Root(), 0); }
    LONGLONG GetMemoryUsed(CacheNode* node, int /*depth*/)
    {
        if (node == nullptr) return 0;
        LONGLONG total = 0;
        std::vector<CacheNode*> pending(1, node);
        while (!pending.empty()) {
            CacheNode* current = pending.back();
            pending.pop_back();
            total += current->GetMemoryUsed();
            const CacheNodeMap& children = current->Children();
            for (typename CacheNodeMap::iterator it = children.begin(); it != children.end(); ++it) {
                total += static_cast<LONGLONG>(std::string(it.ChildName()).capacity() + sizeof(std::string));
                pending.push_back(it.ChildNode());
            }
        }
        return total;
    }

private:
    typedef CPathCacheStoreT<_type, _ordered> Store;

    // from's children (of this store) below into, merged by name. Two
    // parts share every folder above where they part, to any depth: the
    // join goes down them along a stack of its own, one entry a shared
    // level, making the calls a descent by recursion would make, in order.
    CZuError JoinBelow(CacheNode* into, CacheNode* from)
    {
        struct SLevel {
            CacheNode* into;
            CacheNode* from;
            uint32_t next; // the index of from's next child
        };
        std::vector<SLevel> levels(1, SLevel{into, from, 0});
        while (!levels.empty()) {
            SLevel& level = levels.back();
            const CacheNodeMap& children = level.from->Children();
            if (level.next == children.size()) {
                levels.pop_back();
                continue;
            }
            CacheNode* child = children.At(level.next++);
            CacheNode* same = level.into->Children().Find(child->GetName());
            if (same == nullptr) {
                if (!m_store->Relink(level.into, child)) return FXErrorUtil::ErrorWin32(FXLOC, 14);
                continue;
            }
            if (!same->IsContentPresent() && child->IsContentPresent()) same->SetData(child->GetData());
            levels.push_back(SLevel{same, child, 0}); // level is not used after this
        }
        return CZuError::Success();
    }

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

    // A load's step: the child of that name, made when missing; null when
    // memory is out.
    CacheNode* ChildOrNew(CacheNode* parent, std::string_view name)
    {
        const CacheNodeMap& children = parent->Children();
        if (children.IsAfterAll(name)) return m_store->AddLastChild(parent, name);
        CacheNode* child = children.Find(name);
        return child != nullptr ? child : m_store->AddChild(parent, name);
    }

    // The path's node, creating missing nodes.
    CZuError Descend(const std::string& path, CacheNode** out)
    {
        std::string_view name;
        if (BelowLastParent(path, name)) {
            CacheNode* child = m_lastParent->Children().FindNear(name, m_lastPlace);
            if (child == nullptr) {
                child = m_store->AddChild(m_lastParent, name);
                if (child == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 14);
                m_lastPlace = static_cast<uint32_t>(m_lastParent->Children().size() - 1);
            }
            *out = child;
            return CZuError::Success();
        }
        CacheNode* current = m_store->Root();
        CacheNode* parent = nullptr;
        uint32_t place = kNoPlace;
        if (!IsRootPath(path)) {
            const char* cursor = path.c_str();
            for (bool last = false; !last;) {
                name = NextComponent(cursor, last);
                CacheNode* child = current->Children().Find(name, place);
                if (child == nullptr) {
                    child = m_store->AddChild(current, name);
                    if (child == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 14);
                    place = static_cast<uint32_t>(current->Children().size() - 1);
                }
                parent = current;
                current = child;
            }
        }
        RememberParent(path, parent, place);
        *out = current;
        return CZuError::Success();
    }

    // Items arrive folder by folder, so most paths are the folder of the one
    // before plus a name: the parent of the node that an insert or a
    // folder-wise search last reached is kept with its path (and the node's
    // place among its children), and such a path is looked up below it
    // without a descent from the root. Only a path the cut would treat the
    // same way qualifies: the kept path is not empty and does not end in a
    // delimiter, and the rest is one delimiter and a non-empty name without
    // one (up to the first NUL). Nodes never move or go while the tree exists.
    bool BelowLastParent(const std::string& path, std::string_view& name) const
    {
        const size_t n = m_lastParentPath.size();
        if (m_lastParent == nullptr || path.size() <= n + 1 || path[n] != m_delimiter) return false;
        if (std::memcmp(path.data(), m_lastParentPath.data(), n) != 0) return false;
        name = std::string_view(path.c_str() + n + 1);
        return !name.empty() && name.find(m_delimiter) == std::string_view::npos;
    }
    // place: where the path's node stands among the parent's children, the
    // hint for the next name below the parent.
    void RememberParent(const std::string& path, CacheNode* parent, uint32_t place)
    {
        m_lastParent = nullptr;
        if (parent == nullptr) return;
        std::string_view cut(path.c_str());
        const size_t slash = cut.rfind(m_delimiter);
        if (slash == std::string_view::npos || slash == 0 || slash + 1 == cut.size() || IsDelimiter(cut[slash - 1]))
            return;
        m_lastParentPath.assign(cut.data(), slash);
        m_lastParent = parent;
        m_lastPlace = place;
    }

    // The content-aware search; *found is set unless the answer is NONE. With
    // own (SearchFolderWise), *own receives the path's own node when it exists
    // and the parent the search reached is kept for the short cut.
    EPathCacheResult SearchContent(const std::string& path, CacheNode** found, CacheNode** own)
    {
        std::string_view name;
        if (BelowLastParent(path, name)) {
            CacheNode* const parent = m_lastParent;
            // Only a folder-wise search moves the hint: the others may run
            // side by side and write nothing.
            uint32_t place = m_lastPlace;
            CacheNode* child = parent->Children().FindNear(name, place);
            if (own != nullptr) {
                m_lastPlace = place;
                *own = child;
            }
            if (child != nullptr && child->IsContentPresent())
                return Found(found, child, EPathCacheResult::PATHCACHE_RESULT_SELF);
            // The name is not empty, so a parent holding content is the
            // answer; else the ancestors decide, which the full search sees.
            if (parent->IsContentPresent()) return Found(found, parent, EPathCacheResult::PATHCACHE_RESULT_PARENT);
        }
        CacheNode* const root = m_store->Root();
        // "" and "/" are the root for searches as for inserts, even when the
        // root has a child with the empty name (made by a path such as "//").
        if (IsRootPath(path)) {
            if (own != nullptr) *own = root;
            if (!root->IsContentPresent()) return EPathCacheResult::PATHCACHE_RESULT_NONE;
            *found = root;
            return EPathCacheResult::PATHCACHE_RESULT_SELF;
        }
        CacheNode* current = root;
        CacheNode* best = root;
        const char* cursor = path.c_str();
        for (;;) {
            bool last = false;
            name = NextComponent(cursor, last);
            uint32_t place = kNoPlace;
            CacheNode* child = current->Children().Find(name, place);
            if (last && own != nullptr) {
                *own = child;
                RememberParent(path, current, place);
            }
            if (child != nullptr) {
                CacheNode* parent = current;
                current = child;
                if (!last) {
                    if (current->IsContentPresent()) best = current;
                    continue;
                }
                if (current->IsContentPresent()) return Found(found, current, EPathCacheResult::PATHCACHE_RESULT_SELF);
                if (parent->IsContentPresent()) return Found(found, parent, EPathCacheResult::PATHCACHE_RESULT_PARENT);
                if (best->IsContentPresent()) return Found(found, best, EPathCacheResult::PATHCACHE_RESULT_ANCESTOR);
                return EPathCacheResult::PATHCACHE_RESULT_NONE;
            }
            if (last) {
                if (current == root && name.empty() && root->IsContentPresent())
                    return Found(found, current, EPathCacheResult::PATHCACHE_RESULT_SELF);
                if (current->IsContentPresent()) return Found(found, current, EPathCacheResult::PATHCACHE_RESULT_PARENT);
            } else if (current->IsContentPresent()) {
                return Found(found, current, EPathCacheResult::PATHCACHE_RESULT_ANCESTOR);
            }
            if (best->IsContentPresent()) return Found(found, best, EPathCacheResult::PATHCACHE_RESULT_ANCESTOR);
            return EPathCacheResult::PATHCACHE_RESULT_NONE;
        }
    }

    static EPathCacheResult Found(CacheNode** found, CacheNode* node, EPathCacheResult::ENUM r)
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
        // children: the node's record, put in order at the start of each
        // pass; a record stays where it is while the tree exists.
        struct Frame {
            CacheNode* node;
            const CacheNodeMap* children;
            uint32_t next;
            size_t pathLength;
            int level;
            int pass;
            bool inPass;
            int count;
        };
        std::vector<Frame> stack;
        // The callback receives the key as a string; one buffer serves all.
        std::string key;
        stack.push_back(Frame{node, nullptr, 0, path.size(), level, 0, false, level == 0 ? 0 : 1});
        for (;;) {
            Frame& top = stack.back();
            if (!top.inPass) {
                if (top.pass < callback.GetNumberOfPasses()) {
                    top.inPass = true;
                    top.children = &top.node->GetChildren();
                    top.next = 0;
                    continue;
                }
                int count = top.count;
                path.resize(top.pathLength);
                stack.pop_back();
                if (stack.empty()) return count;
                stack.back().count += count;
                continue;
            }
            if (top.next >= top.children->size()) {
                top.inPass = false;
                ++top.pass;
                continue;
            }
            CacheNodeMapIterator position(top.children, top.next);
            ++top.next;
            if (!callback.IsInPass(top.pass, position)) continue;
            CacheNode* child = position.ChildNode();
            const char* childName = child->GetName();
            key.assign(childName, std::strlen(childName));
            const size_t length = path.size();
            const int childLevel = top.level + 1;
            path.reserve(length + 1 + key.size());
            path += m_delimiter;
            path += key;
            if (!callback.OnNode(path, key, childLevel + 1, child->GetNodeFlags(), child->GetData())) {
                path.resize(length);
                continue;
            }
            if (!child->HasChildren()) {
                // Most nodes are leaves: their passes, which visit nothing,
                // are asked for all the same, without a level of their own.
                for (int pass = 0; pass < callback.GetNumberOfPasses(); ++pass) {
                }
                path.resize(length);
                ++top.count;
                continue;
            }
            stack.push_back(Frame{child, nullptr, 0, length, childLevel, 0, false, 1});
        }
    }

    char m_delimiter;
    bool m_bothSlashes;
    bool m_exposeRoot;
    Store* m_store;
    bool m_writeProtected;
    static constexpr uint32_t kNoPlace = ~0u;
    CacheNode* m_lastParent = nullptr;
    std::string m_lastParentPath;
    uint32_t m_lastPlace = kNoPlace; // of the last child reached below m_lastParent
};
