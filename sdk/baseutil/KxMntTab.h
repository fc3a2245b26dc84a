// The machine's mount table. An entry is, in order: the device (what is
// mounted), the mount folder, a one-byte flag, the file-system type and the
// mount options.
#pragma once

#include <string>

class KxMntTab {
public:
    class Entry {
    public:
        Entry() : m_flag(0) {}
        Entry(const std::string& device, const std::string& dir, const std::string& type, const std::string& options)
            : m_device(device), m_dir(dir), m_flag(0), m_type(type), m_options(options) {}
        Entry(const Entry& other)
            : m_device(other.m_device), m_dir(other.m_dir), m_flag(other.m_flag), m_type(other.m_type),
              m_options(other.m_options) {}
        Entry& operator=(const Entry& other) = default;
        ~Entry() {}

        std::string m_device;
        std::string m_dir;
        char m_flag;
        std::string m_type;
        std::string m_options;
    };
};
