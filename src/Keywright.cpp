#include "Keywright.h"

#include "DwordInOut.h"
#include "Raise.h"
#include "SharedKeys.h"
#include "common/little_endian.h"

using keywright::DwordInOut;
using keywright::fits_dword;
using keywright::Raise;

namespace {

// Capacities the listing operations give the registry: a name of up to 1023
// characters and its NUL, and up to 1024 bytes of data.
constexpr DWORD listing_name_capacity = 1024;
constexpr DWORD listing_data_capacity = 1024;

// The number form reads through a scratch buffer of this size.
constexpr DWORD number_scratch_size = 64;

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
    // A mask wider than 32 bits cannot be a registry access mask.
    const LONG status = fits_dword(nAccess)
                            ? RegOpenKeyExA(hParentKey, strSubKey.c_str(), 0, static_cast<REGSAM>(nAccess),
                                            belowOwnKey ? &hOpened : &m_hKey)
                            : ERROR_INVALID_PARAMETER;
    if (belowOwnKey) {
        Close();
        m_hKey = hOpened;
    }
    if (status != ERROR_SUCCESS) {
        m_hKey = nullptr;
        Raise("CKeywright::Open", "Open key error");
    }
}

void CKeywright::GetValue(const std::string& strName, unsigned long& nValue)
{
    // Cleared first, so that data shorter than four bytes reads as zeros.
    unsigned char scratch[number_scratch_size] = {};
    DWORD nSize = number_scratch_size;
    if (RegQueryValueExA(m_hKey, strName.c_str(), nullptr, nullptr, scratch, &nSize) != ERROR_SUCCESS)
        return;
    nValue = static_cast<unsigned long>(keywright::little_endian::number({reinterpret_cast<const char*>(scratch), 4}));
}

void CKeywright::GetValue(const std::string& strName, char* pData, unsigned long* pType)
{
    DWORD nLength = 0;
    if (RegQueryValueExA(m_hKey, strName.c_str(), nullptr, nullptr, nullptr, &nLength) != ERROR_SUCCESS)
        Raise("CKeywright::GetValue", "Get value length error");
    DwordInOut type(pType);
    if (RegQueryValueExA(m_hKey, strName.c_str(), nullptr, type.get(), reinterpret_cast<LPBYTE>(pData), &nLength) !=
        ERROR_SUCCESS)
        Raise("CKeywright::GetValue", "Get value error");
    type.mark_written();
}

void CKeywright::GetValue(const std::string& strName, unsigned char* pData, unsigned long& nSize)
{
    // Reports nothing: the caller reads what the registry left in pData and nSize.
    DwordInOut size(&nSize);
    RegQueryValueExA(m_hKey, strName.c_str(), nullptr, nullptr, pData, size.get());
}

void CKeywright::SetValue(const std::string& strName, const std::string& strText)
{
    // The whole string, embedded NULs included, and the NUL that ends it.
    SetValue(strName, reinterpret_cast<const unsigned char*>(strText.c_str()),
             static_cast<unsigned long>(strText.size() + 1), REG_SZ);
}

void CKeywright::SetValue(const std::string& strName, const unsigned char* pData, unsigned long nSize,
                          unsigned long nType)
{
    // A size or type code wider than 32 bits cannot reach the registry intact.
    if (!fits_dword(nSize) || !fits_dword(nType) ||
        RegSetValueExA(m_hKey, strName.c_str(), 0, static_cast<DWORD>(nType), pData, static_cast<DWORD>(nSize)) !=
            ERROR_SUCCESS)
        Raise("CKeywright::SetValue", "Set value error");
}

bool CKeywright::DeleteValue(const std::string& strName)
{
    if (RegDeleteValueA(m_hKey, strName.c_str()) != ERROR_SUCCESS)
        Raise("CKeywright::DeleteValue", "Delete sub value error");
    return true;
}

bool CKeywright::DeleteKey(const std::string& strSubKey)
{
    if (RegDeleteKeyA(m_hKey, strSubKey.c_str()) != ERROR_SUCCESS)
        Raise("CKeywright::DeleteKey", "Delete sub key error");
    return true;
}

bool CKeywright::EnumSubKey(unsigned long nIndex, char* szName)
{
    DWORD nNameCapacity = listing_name_capacity;
    FILETIME lastWrite;
    return fits_dword(nIndex) && RegEnumKeyExA(m_hKey, static_cast<DWORD>(nIndex), szName, &nNameCapacity, nullptr,
                                               nullptr, nullptr, &lastWrite) == ERROR_SUCCESS;
}

bool CKeywright::EnumValue(unsigned long nIndex, char* szName, char* pData, unsigned long* pType)
{
    DWORD nNameCapacity = listing_name_capacity;
    DWORD nDataCapacity = listing_data_capacity;
    DwordInOut type(pType);
    const bool listed = fits_dword(nIndex) &&
                        RegEnumValueA(m_hKey, static_cast<DWORD>(nIndex), szName, &nNameCapacity, nullptr, type.get(),
                                      reinterpret_cast<LPBYTE>(pData), &nDataCapacity) == ERROR_SUCCESS;
    if (listed)
        type.mark_written();
    return listed;
}
