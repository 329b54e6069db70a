#include "Keywright.h"

#include "Raise.h"
#include "SharedKeys.h"

using keywright::Raise;

namespace {

// Capacities the listing operations give the registry: a name of up to 1023
// characters and its NUL, and up to 1024 bytes of data.
constexpr unsigned long listing_name_capacity = 1024;
constexpr unsigned long listing_data_capacity = 1024;

// The number form reads through a scratch buffer of this size.
constexpr unsigned long number_scratch_size = 64;

}  // namespace

CKeywright::CKeywright() : m_hKey(nullptr) {}

CKeywright::CKeywright(HKEY hParentKey, const std::string& strSubKey, unsigned long nAccess) : m_hKey(nullptr)
{
    Open(hParentKey, strSubKey, nAccess);
}

CKeywright::~CKeywright()
{
    Close();
}

CKeywright& CKeywright::operator=(const CKeywright& other)
{
    if (other.m_hKey == m_hKey)
        return *this;  // self-assignment, or the two already share the key
    if (other.m_hKey != nullptr)
        keywright::add_key_holder(other.m_hKey);
    Close();
    m_hKey = other.m_hKey;
    return *this;
}

void CKeywright::Attatch(HKEY hKey)
{
    if (hKey == m_hKey)
        return;  // already ours: releasing it first would leave a dead handle
    Close();
    m_hKey = hKey;
}

void CKeywright::Close()
{
    if (m_hKey == nullptr)
        return;
    if (keywright::remove_key_holder(m_hKey))
        RegCloseKey(m_hKey);
    m_hKey = nullptr;
}

HKEY CKeywright::CreateKey(HKEY hParentKey, const std::string& strSubKey)
{
    HKEY hKey = nullptr;
    if (RegCreateKeyA(hParentKey, strSubKey.c_str(), &hKey) != ERROR_SUCCESS)
        return nullptr;
    return hKey;
}

HKEY CKeywright::GetKey() const
{
    return m_hKey;
}

void CKeywright::Open(HKEY hParentKey, const std::string& strSubKey, unsigned long nAccess)
{
    // Opening below our own key: that key must stay open until the new one is.
    const bool belowOwnKey = hParentKey != nullptr && hParentKey == m_hKey;
    HKEY hOpened = nullptr;
    if (!belowOwnKey)
        Close();
    const LONG status = RegOpenKeyExA(hParentKey, strSubKey.c_str(), 0, nAccess, belowOwnKey ? &hOpened : &m_hKey);
    if (belowOwnKey) {
        Close();
        m_hKey = hOpened;
    }
    if (status != ERROR_SUCCESS) {
        m_hKey = nullptr;
        Raise("CKeywright::Open", "Open key error");
    }
}
