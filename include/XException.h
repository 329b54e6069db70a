// CXException: the one exception that Keywright raises.
//
// It records where a failure was raised (source file and line, and the
// function as "CKeywright::Open"), a fixed message, which what() returns, and
// a code, 2 for every failure of the library.
//
// Crossing module boundaries: the class is defined wholly in this header, so
// every module that catches it compiles the same definition. On ELF platforms
// its type information is given default visibility, so that the dynamic linker
// makes it one type in every module; on Windows the C++ runtime matches
// handlers by the type's name. Either way a handler for CXException or for
// std::exception in a caller's module catches an object thrown inside the library.
#pragma once

#include <exception>
#include <string>

#if defined(_WIN32) || !defined(__GNUC__)
#define KEYWRIGHT_EXCEPTION_TYPE
#else
#define KEYWRIGHT_EXCEPTION_TYPE __attribute__((visibility("default")))
#endif

class KEYWRIGHT_EXCEPTION_TYPE CXException : public std::exception {
public:
    // Stores copies of the texts and the numbers as given; tests nothing.
    CXException(const std::string& strFile, int nLine, const std::string& strFunction, const std::string& strMessage,
                int nCode)
        : std::exception(), m_strFile(strFile), m_nLine(nLine), m_strFunction(strFunction), m_strMessage(strMessage),
          m_nCode(nCode)
    {
    }

    // The copy owns texts of its own: destroying either object leaves the other intact.
    CXException(const CXException& other)
        : std::exception(other), m_strFile(other.m_strFile), m_nLine(other.m_nLine), m_strFunction(other.m_strFunction),
          m_strMessage(other.m_strMessage), m_nCode(other.m_nCode)
    {
    }

    ~CXException() override {}

    // The message, valid as long as the object lives.
    const char* what() const noexcept override { return m_strMessage.c_str(); }

    // Path of the source file of the raise site, as the build names it.
    const std::string& GetFile() const { return m_strFile; }
    // Line of the raise site in that file.
    int GetLine() const { return m_nLine; }
    // The raising operation, as "CKeywright::GetValue" (overloads share it).
    const std::string& GetFunction() const { return m_strFunction; }
    // The failure code: 2 for every failure that Keywright raises.
    int GetCode() const { return m_nCode; }

private:
    std::string m_strFile;
    int m_nLine;
    std::string m_strFunction;
    std::string m_strMessage;
    int m_nCode;
};
