// CKeywright: holds one open registry key and owns it.
//
// An object holds at most one key (m_hKey; null means none). It releases that
// key exactly once: when it is closed, when another key is opened or adopted in
// its place, or when it is destroyed. Every failure of an operation that opens,
// writes, deletes or does a typed read raises a CXException with code 2; the
// listing operations answer false instead, and the two other reads report
// nothing. The status of the registry never reaches the caller.
//
// An object is used by one thread at a time. Objects share nothing but the keys
// that callers share between them.
//
// Names and text are narrow strings in the process's code page: on Linux that
// is UTF-8 (names compare without regard to case as on Windows, letters beyond
// ASCII included); on Windows the process's ANSI code page, or UTF-8 for a
// program whose manifest asks for it.
#pragma once

#include "XException.h"
#include "registry.h"

#include <string>

// The class crosses the module boundary by its exported members: on Windows
// the DLL exports all of them (__declspec(dllexport)) and callers import them;
// on ELF platforms they alone have default visibility in libkeywright.so.
#if defined(_WIN32)
#if defined(KEYWRIGHT_BUILD)
#define KEYWRIGHT_API __declspec(dllexport)
#else
#define KEYWRIGHT_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define KEYWRIGHT_API __attribute__((visibility("default")))
#else
#define KEYWRIGHT_API
#endif

class KEYWRIGHT_API CKeywright {
public:
    // Holds no key. Makes no registry call and cannot fail.
    CKeywright();

    // Opens `strSubKey` below `hParentKey` with the access mask `nAccess`, as
    // Open does. If the open fails the CXException ("CKeywright::Open", "Open
    // key error") leaves the constructor and no object, and no key, remains.
    CKeywright(HKEY hParentKey, const std::string& strSubKey, unsigned long nAccess);

    // Releases the held key, as Close does.
    ~CKeywright();

    // Makes this object hold the same key as `other` (GetKey then returns the
    // same handle for both); `other` is unchanged and no key is opened or
    // duplicated. The shared key is released once, by whichever holder lets
    // go of it last. The key this object held before is released, unless it
    // is the same key; assigning an object to itself changes nothing.
    CKeywright& operator=(const CKeywright& other);

    // Copies are made by assignment only.
    CKeywright(const CKeywright&) = delete;

    // Adopts a key opened elsewhere: from now on this object owns and releases
    // it, so the caller must neither release it nor give it to another object.
    // The key held before is released first; adopting the key already held
    // keeps it; adopting the null handle leaves the object holding none.
    // (Spelled so on purpose: it is the published name, which programs call.)
    void Attatch(HKEY hKey);

    // Releases the held key, if any; afterwards the object holds none. The
    // release is never reported. Closing an object that holds no key does nothing.
    void Close();

    // Creates `strSubKey` below `hParentKey` (with any missing levels), or
    // opens it where it exists, and returns its handle; null on any failure.
    // Raises nothing. The caller owns the returned key until it gives it to
    // an object through Attatch.
    static HKEY CreateKey(HKEY hParentKey, const std::string& strSubKey);

    // Deletes the subkey `strSubKey` of the held key, which must have no
    // subkeys of its own (nothing below it is deleted). Returns true; any
    // failure raises CXException ("CKeywright::DeleteKey", "Delete sub key error").
    bool DeleteKey(const std::string& strSubKey);

    // Deletes the value `strName` of the held key. Returns true; any failure,
    // a missing value included, raises CXException ("CKeywright::DeleteValue",
    // "Delete sub value error").
    bool DeleteValue(const std::string& strName);

    // Writes the name of the subkey at `nIndex` (from 0) into `szName`, a
    // buffer of at least 1024 characters. true on success; false past the
    // last subkey and on any failure, a name of 1024 characters or more included.
    bool EnumSubKey(unsigned long nIndex, char* szName);

    // Writes the name, data and type of the value at `nIndex` (from 0) into
    // `szName` (at least 1024 characters), `pData` (at least 1024 bytes) and
    // `pType`. true on success; false past the last value and on any failure,
    // data over 1024 bytes or a name of 1024 characters or more included.
    bool EnumValue(unsigned long nIndex, char* szName, char* pData, unsigned long* pType);

    // The held key, or null; this object still owns it.
    HKEY GetKey() const;

    // Number form: the first four bytes of the value's data, lowest first,
    // whatever its type (data of up to 64 bytes; shorter than four bytes reads
    // as zero-filled). On any failure `nValue` is left unchanged and nothing
    // is reported.
    void GetValue(const std::string& strName, unsigned long& nValue);

    // Typed form: reads the whole value into `pData`, which must hold at least
    // the value's size, and its type code into `pType` (which may be null).
    // Raises CXException ("CKeywright::GetValue") with "Get value length
    // error" when the size cannot be learnt (a missing value included) and
    // "Get value error" when the read fails (the value grew or went meanwhile).
    void GetValue(const std::string& strName, char* pData, unsigned long* pType);

    // Sized-buffer form: reads the value into `pData` of `nSize` bytes; on
    // return `pData` and `nSize` hold what the registry left in them. Reports
    // nothing, neither success nor failure.
    void GetValue(const std::string& strName, unsigned char* pData, unsigned long& nSize);

    // Releases the held key, then opens `strSubKey` below `hParentKey` with the
    // access mask `nAccess`. On failure the object holds no key and
    // CXException ("CKeywright::Open", "Open key error") is raised. The parent
    // stays the caller's; it may be this object's own key, which is then kept
    // open until the new key has been opened from it.
    void Open(HKEY hParentKey, const std::string& strSubKey, unsigned long nAccess);

    // Text form: stores `strText` and its terminating NUL as a REG_SZ value
    // (every character, embedded NULs included). Failures as the raw form.
    void SetValue(const std::string& strName, const std::string& strText);

    // Raw form: stores `nSize` bytes at `pData` with the type code `nType`,
    // unchecked. Any failure raises CXException ("CKeywright::SetValue", "Set
    // value error").
    void SetValue(const std::string& strName, const unsigned char* pData, unsigned long nSize, unsigned long nType);

private:
    HKEY m_hKey;
};
