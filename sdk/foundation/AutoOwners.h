// Scope owners: each holds one resource and releases it when reset or when it
// leaves its scope, so every return path closes what it opened.
#pragma once

#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <new>
#include <string>
#include <utility>
#include <unistd.h>

inline bool _dac_is_valid_fileptr(FILE* f) { return f != nullptr; }
inline bool _dac_is_valid_handle(int fd) { return fd >= 0; }

class auto_fileptr {
public:
    auto_fileptr() : m_f(nullptr) {}
    explicit auto_fileptr(FILE* f) : m_f(f) {}
    ~auto_fileptr() { reset(nullptr); }
    auto_fileptr(const auto_fileptr&) = delete;
    auto_fileptr& operator=(const auto_fileptr&) = delete;

    FILE* get() const { return m_f; }
    bool is_valid() const { return m_f != nullptr; }
    auto_fileptr& reset()
    {
        reset(nullptr);
        return *this;
    }
    void reset(FILE* f)
    {
        if (f == m_f) return; // never close the stream we keep
        if (_dac_is_valid_fileptr(m_f)) fclose(m_f);
        m_f = f;
    }
    // Gives up ownership without closing.
    FILE* release()
    {
        FILE* f = m_f;
        m_f = nullptr;
        return f;
    }

private:
    FILE* m_f;
};

class auto_handle {
public:
    auto_handle() : m_fd(-1) {}
    explicit auto_handle(int fd) : m_fd(fd) {}
    ~auto_handle() { reset(-1); }
    auto_handle(const auto_handle&) = delete;
    auto_handle& operator=(const auto_handle&) = delete;

    int get() const { return m_fd; }
    // A descriptor is held: 0 or greater.
    bool is_valid() const { return _dac_is_valid_handle(m_fd); }
    void reset(int fd)
    {
        if (fd == m_fd) return;
        if (_dac_is_valid_handle(m_fd)) ::close(m_fd);
        m_fd = fd;
    }
    // Gives the descriptor up without closing it.
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// The foundation's directory search: an open DIR, the folder it lists and
// the name pattern its entries are matched against (FXFile::KXFindFirstFile).
struct DIR_Wrapper {
    DIR* dir = nullptr;
    std::string folder;
    std::string pattern;
};
void CloseDirAndChangeDir(DIR_Wrapper* search);
inline bool _dac_is_valid_find_handle_wrapper(DIR_Wrapper* w) { return w != nullptr; }

class auto_find_handle {
public:
    auto_find_handle() : m_w(nullptr) {}
    ~auto_find_handle() { reset(nullptr); }
    auto_find_handle(const auto_find_handle&) = delete;
    auto_find_handle& operator=(const auto_find_handle&) = delete;

    DIR_Wrapper* get() const { return m_w; }
    void reset(DIR_Wrapper* w)
    {
        if (w == m_w) return;
        if (_dac_is_valid_find_handle_wrapper(m_w)) CloseDirAndChangeDir(m_w);
        m_w = w;
    }

private:
    DIR_Wrapper* m_w;
};

template <typename T>
class __ptr_base_xx {
protected:
    explicit __ptr_base_xx(T* p) : m_p(p) {}
    T* m_p;
};

template <typename T>
class auto_ptr_array : public __ptr_base_xx<T> {
public:
    auto_ptr_array() : __ptr_base_xx<T>(nullptr) {}
    explicit auto_ptr_array(T* p) : __ptr_base_xx<T>(p) {}
    ~auto_ptr_array() { reset(nullptr); }
    auto_ptr_array(const auto_ptr_array&) = delete;
    auto_ptr_array& operator=(const auto_ptr_array&) = delete;

    T* get() const { return this->m_p; }
    void reset(T* p)
    {
        if (this->m_p != nullptr && this->m_p != p) delete[] this->m_p;
        this->m_p = p;
    }
    T& operator[](size_t i) const { return this->m_p[i]; }

private:
};

// A sized heap buffer: Allocate reuses the buffer when the new size fits and
// returns null when allocation fails.
template <typename T>
class CAutoMemory {
public:
    CAutoMemory(uint64_t size, bool releaseAtDestruction)
        : m_capacity(0), m_buffer(nullptr), m_size(0), m_release(releaseAtDestruction)
    {
        Allocate(size);
    }
    ~CAutoMemory()
    {
        if (m_release) Release();
    }
    CAutoMemory(const CAutoMemory&) = delete;
    CAutoMemory& operator=(const CAutoMemory&) = delete;

    T* Allocate(uint64_t n)
    {
        if (n == 0) {
            m_size = 0;
            return nullptr;
        }
        if (m_buffer != nullptr && n <= m_capacity) {
            m_size = n;
            return m_buffer;
        }
        Release();
        m_buffer = new (std::nothrow) T[n];
        if (m_buffer == nullptr) return nullptr;
        m_capacity = m_size = n;
        return m_buffer;
    }
    void Release()
    {
        if (m_buffer != nullptr) delete[] m_buffer;
        m_buffer = nullptr;
        m_capacity = 0;
        m_size = 0;
    }
    T* Ptr() { return m_size == 0 ? nullptr : m_buffer; }
    const T* Ptr_const() const { return m_size == 0 ? nullptr : m_buffer; }
    uint64_t Size() const { return m_size; }
    uint64_t Capacity() const { return m_capacity; }
    // Exchanges the buffers (and their sizes); the release flags stay.
    void Swap(CAutoMemory& other)
    {
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_buffer, other.m_buffer);
        std::swap(m_size, other.m_size);
    }

private:
    uint64_t m_capacity;
    T* m_buffer;
    uint64_t m_size;
    bool m_release;
};
